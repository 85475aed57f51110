// What the message connection carries: typed records whose payload a message
// serialises, and the connection interface handlers write back through.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/tcpmsg/Error.h"

namespace qiv::tcpmsg {

using Bytes = std::vector<uint8_t>;

class Message {
 public:
  virtual ~Message() = default;
  virtual int32_t MessageNumber() const = 0;
  virtual Result<Bytes> Serialize() const = 0;
};

class WriteCloser {
 public:
  virtual ~WriteCloser() = default;
  virtual Error Write(const Message& message) = 0;
  virtual void Close() = 0;
};

}  // namespace qiv::tcpmsg
