// Record codecs. TypeLengthValueCodec: 4 bytes type (signed, little-endian),
// 4 bytes payload length (little-endian), the payload. A received length
// above 8 MiB is refused before anything is allocated for it.
#pragma once

#include <memory>
#include <span>

#include "net/tcpmsg/Registry.h"
#include "net/tcplog/Logger.h"

namespace qiv::tcpmsg {

constexpr uint32_t kMaxRecordLength = 8388608;
constexpr size_t kRecordHeaderSize = 8;

// Blocking source of bytes a codec decodes from (a socket, or memory in tests).
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills `out` completely, or returns the read error.
  virtual Error ReadFull(std::span<uint8_t> out) = 0;
};

struct Decoded {
  int32_t type = 0;
  std::shared_ptr<Message> message;
  Error err;  // ErrUndefined leaves the stream aligned on the next record
};

class Codec {
 public:
  virtual ~Codec() = default;
  virtual Decoded Decode(ByteReader& conn) = 0;
  virtual Result<Bytes> Encode(const Message& message) = 0;
};

// The record header and payload as bytes.
Bytes EncodeRecord(int32_t msgType, std::span<const uint8_t> payload);

class TypeLengthValueCodec : public Codec {
 public:
  explicit TypeLengthValueCodec(std::shared_ptr<const MessageRegistry> registry,
                                std::shared_ptr<tcplog::Logger> logger = nullptr);
  Decoded Decode(ByteReader& conn) override;
  Result<Bytes> Encode(const Message& message) override;

 private:
  std::shared_ptr<const MessageRegistry> registry_;
  std::shared_ptr<tcplog::Logger> logger_;
};

}  // namespace qiv::tcpmsg
