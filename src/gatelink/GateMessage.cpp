/*
 * Moves a received payload, unparsed and possibly empty, into a shared Message.
 */
#include "gatelink/GateMessage.h"

namespace qiv::gatelink {

tcpmsg::Result<std::shared_ptr<tcpmsg::Message>> DeserializeMessage(Bytes data) {
  return {std::make_shared<Message>(std::move(data)), {}};
}

}  // namespace qiv::gatelink
