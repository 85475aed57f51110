// Where the screen runs send a form's content: the WebSocket hub implements
// it by wrapping the content in a "Screen" message for the display clients
// registered under usersid. Called without the state lock, by the screen
// worker or a web request's thread; an implementation must hand the message
// over without waiting on a client.
#pragma once

#include <string>

#include "localcache/LocalCache.h"

namespace qiv::screen {

class ScreenPusher {
 public:
  virtual ~ScreenPusher() = default;
  // resultmap is the form's AllScreenValue ("ScreenContent", "ScreenFromContent", "ScreenData").
  virtual void ServerSendHTMLScreenDataChange(const localcache::AnyMap& resultmap, const std::string& usersid) = 0;
};

}  // namespace qiv::screen
