// Error values of the message connection framework; a default Error is "no error".
#pragma once

#include <cstdint>
#include <string>

namespace qiv::tcpmsg {

enum class Err {
  None,
  ErrWouldBlock,    // "would block": the send queue is full
  ErrNilData,       // "nil data": an unmarshaler got no bytes
  ErrBadData,       // "more than 8M data": record too long or its type bytes missing
  ErrServerClosed,  // "server has been closed": write to a closed connection
  ErrUndefined,     // "undefined message type %d": no registry entry for the type
  Io,               // a socket failure, with the system's text
  Other,            // any other failure (serialising, an unmarshaler), with its text
};

class Error {
 public:
  Error() = default;
  static Error Of(Err code);
  static Error Undefined(int32_t msgType);
  static Error Io(std::string text) { return Error(Err::Io, std::move(text)); }
  static Error Other(std::string text) { return Error(Err::Other, std::move(text)); }

  Err Code() const { return code_; }
  const std::string& Text() const { return text_; }
  explicit operator bool() const { return code_ != Err::None; }
  bool operator==(Err code) const { return code_ == code; }

 private:
  Error(Err code, std::string text) : code_(code), text_(std::move(text)) {}
  Err code_ = Err::None;
  std::string text_;
};

// A value or an error.
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace qiv::tcpmsg
