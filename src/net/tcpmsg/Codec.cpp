/*
 * Turns messages into length-prefixed records and back. Decode pulls type, length and payload from
 * a blocking reader in that order, then has the registry entry for the type build the message.
 * Encode serialises first and frames the result with EncodeRecord. Nothing about the stream is
 * remembered between calls, so each Decode must start at a record boundary.
 */
#include "net/tcpmsg/Codec.h"

#include <array>

namespace qiv::tcpmsg {
namespace {

// Shifting fixes the byte order whatever the host's: 258 becomes 02 01 00 00.
void PutLE32(Bytes& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t GetLE32(const std::array<uint8_t, 4>& b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

}  // namespace

Bytes EncodeRecord(int32_t msgType, std::span<const uint8_t> payload) {
  Bytes out;
  out.reserve(kRecordHeaderSize + payload.size());
  PutLE32(out, static_cast<uint32_t>(msgType));
  PutLE32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A null registry becomes an empty one, so Decode can call Find unchecked and reports each type as
// undefined.
TypeLengthValueCodec::TypeLengthValueCodec(std::shared_ptr<const MessageRegistry> registry,
                                           std::shared_ptr<tcplog::Logger> logger)
    : registry_(registry ? std::move(registry) : std::make_shared<MessageRegistry>()), logger_(std::move(logger)) {}

Decoded TypeLengthValueCodec::Decode(ByteReader& conn) {
  Decoded out;
  std::array<uint8_t, 4> typeBytes{};
  if (Error err = conn.ReadFull(typeBytes)) {
    out.err = err;
    return out;
  }
  out.type = static_cast<int32_t>(GetLE32(typeBytes));

  std::array<uint8_t, 4> lengthBytes{};
  if (Error err = conn.ReadFull(lengthBytes)) {
    out.err = err;
    return out;
  }
  const uint32_t length = GetLE32(lengthBytes);
  // A length of exactly 8388608 passes; beyond it the payload stays unread, so the stream is no
  // longer at a record boundary.
  if (length > kMaxRecordLength) {
    TCPLOGF(logger_, tcplog::Level::Error, "message(type {}) has bytes({}) beyond max {}\n", out.type, length,
            kMaxRecordLength);
    out.err = Error::Of(Err::ErrBadData);
    return out;
  }

  Bytes payload(length);
  if (Error err = conn.ReadFull(payload)) {
    out.err = err;
    return out;
  }
  const auto entry = registry_->Find(out.type);
  // Looked up only after the payload is consumed, which keeps the next record readable.
  if (!entry || !entry->unmarshaler) {
    out.err = Error::Undefined(out.type);
    return out;
  }
  auto result = entry->unmarshaler(std::move(payload));
  out.message = std::move(result.value);
  out.err = result.err;
  return out;
}

Result<Bytes> TypeLengthValueCodec::Encode(const Message& message) {
  auto payload = message.Serialize();
  if (payload.err) return {{}, payload.err};
  return {EncodeRecord(message.MessageNumber(), payload.value), {}};
}

}  // namespace qiv::tcpmsg
