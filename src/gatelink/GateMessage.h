// The record the message connection carries for the gate link: type 1, the
// payload one frame when sent, one or more frames back to back when received.
#pragma once

#include "gatelink/GateFrame.h"
#include "net/tcpmsg/Message.h"

namespace qiv::gatelink {

constexpr int32_t kGateRecordType = 1;

class Message final : public tcpmsg::Message {
 public:
  explicit Message(Bytes content) : Content(std::move(content)) {}
  int32_t MessageNumber() const override { return kGateRecordType; }
  tcpmsg::Result<Bytes> Serialize() const override { return {Content, {}}; }

  Bytes Content;
};

// Unmarshaler of record type 1: wraps the received payload (possibly empty).
tcpmsg::Result<std::shared_ptr<tcpmsg::Message>> DeserializeMessage(Bytes data);

}  // namespace qiv::gatelink
