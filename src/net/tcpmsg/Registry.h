// Record type registry: record type -> (unmarshaler, optional handler).
// One registry is shared by the connections that speak the same records;
// it may be read by their threads while types are registered.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>

#include "net/tcpmsg/Message.h"

namespace qiv::tcpmsg {

// What a handler gets: the message and the id of the connection it came on.
struct HandlerContext {
  std::shared_ptr<Message> message;
  int64_t netid = 0;
};

using Unmarshaler = std::function<Result<std::shared_ptr<Message>>(Bytes payload)>;
using HandlerFunc = std::function<void(const HandlerContext& ctx, WriteCloser& conn)>;

class MessageRegistry {
 public:
  struct Entry {
    Unmarshaler unmarshaler;
    HandlerFunc handler;  // empty: the connection's onMessage gets the message
  };

  // Throws std::logic_error "trying to register message <type> twice".
  void Register(int32_t msgType, Unmarshaler unmarshaler, HandlerFunc handler = {});
  std::optional<Entry> Find(int32_t msgType) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<int32_t, Entry> entries_;
};

}  // namespace qiv::tcpmsg
