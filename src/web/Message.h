// Message: the record every message to a WebSocket client is made of.
#pragma once

#include <string>

#include "localcache/LocalCache.h"

namespace qiv::web {

struct Message {
  std::string ContentType;  // "Screen", "ScreenClose", "refresh" or "chat"
  std::string Sender;       // "Server" for the station's own messages, else the sending client's id
  std::string Recipient;    // "Html", "Electron" or a client id
  // The payload, not owned (a screen's content is large and already built by
  // the caller); none when null.
  const localcache::AnyMap* Content = nullptr;
  std::string ContentTime;  // local "yyyy-MM-dd HH:mm:ss"

  // The JSON object, members in the order "contenttype", "sender",
  // "recipient", "datarecord", "contenttime"; an empty text or an absent
  // payload leaves its member out.
  std::string Json() const;
};

// The local time of now in the message layout.
std::string MessageTimeNow();

}  // namespace qiv::web
