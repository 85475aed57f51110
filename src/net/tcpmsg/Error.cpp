/*
 * Builds the error values whose texts are fixed or made from a record type.
 */
#include "net/tcpmsg/Error.h"

namespace qiv::tcpmsg {

Error Error::Of(Err code) {
  switch (code) {
    case Err::ErrWouldBlock: return Error(code, "would block");
    case Err::ErrNilData: return Error(code, "nil data");
    case Err::ErrBadData: return Error(code, "more than 8M data");
    case Err::ErrServerClosed: return Error(code, "server has been closed");
    // No type is known here, so the text names type 0.
    case Err::ErrUndefined: return Undefined(0);
    // None also lands here and still tests false.
    default: return Error(code, "");
  }
}

Error Error::Undefined(int32_t msgType) {
  return Error(Err::ErrUndefined, "undefined message type " + std::to_string(msgType));
}

}  // namespace qiv::tcpmsg
