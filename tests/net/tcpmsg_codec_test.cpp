// The record codec, the type registry, the error texts and the framework logger.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/tcplog/Logger.h"
#include "net/tcpmsg/Codec.h"

namespace qiv::tcpmsg {
namespace {

// Message whose payload is kept as raw bytes, so a test can compare what the codec handed to the
// registry's factory. Tests downcast decoded messages to it without a check, which holds as long
// as the factory registered for their type creates a BytesMessage.
class BytesMessage : public Message {
 public:
  BytesMessage(int32_t type, Bytes content) : type_(type), content_(std::move(content)) {}
  int32_t MessageNumber() const override { return type_; }
  Result<Bytes> Serialize() const override { return {content_, {}}; }
  const Bytes& content() const { return content_; }

 private:
  int32_t type_;
  Bytes content_;
};

// Type 1 alone is registered, so the tests can use any other number, such as 7 or 2, as an unknown
// type.
std::shared_ptr<MessageRegistry> RegistryWithType1() {
  auto registry = std::make_shared<MessageRegistry>();
  registry->Register(1, [](Bytes b) -> Result<std::shared_ptr<Message>> {
    return {std::make_shared<BytesMessage>(1, std::move(b)), {}};
  });
  return registry;
}

class MemoryReader : public ByteReader {
 public:
  explicit MemoryReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  Error ReadFull(std::span<uint8_t> out) override {
    // pos_ never passes the end, so this subtraction cannot wrap. A request for more than is left
    // consumes nothing and leaves pos_ where it was.
    if (bytes_.size() - pos_ < out.size()) return Error::Io("EOF");
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());  // empty spans too
    pos_ += out.size();
    return {};
  }
  size_t left() const { return bytes_.size() - pos_; }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
};

// Builds a record header whose length field need not match any content. EncodeRecord writes the
// type and a zero length, then bytes 4 to 7 are overwritten lowest byte first: a length of 10
// becomes 0A 00 00 00.
Bytes Header(uint32_t type, uint32_t length) {
  Bytes out = EncodeRecord(static_cast<int32_t>(type), {});
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

TEST(TlvCodecTest, EncodesTheGateLinkExample) {
  TypeLengthValueCodec codec(RegistryWithType1());
  const BytesMessage m(1, {0x7E, 0x35, 0x00, 0x00, 0x00, 0x03, 0xC6});
  const auto r = codec.Encode(m);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, (Bytes{1, 0, 0, 0, 7, 0, 0, 0, 0x7E, 0x35, 0x00, 0x00, 0x00, 0x03, 0xC6}));
  EXPECT_EQ(EncodeRecord(-2, {})[3], 0xFF);  // the type is signed, little-endian
}

TEST(TlvCodecTest, DecodesRecordsAndKeepsTheStreamAligned) {
  TypeLengthValueCodec codec(RegistryWithType1());
  Bytes stream = EncodeRecord(1, {});                           // empty content
  const Bytes unknown = EncodeRecord(7, Bytes{1, 2, 3, 4, 5});  // unregistered
  const Bytes second = EncodeRecord(1, Bytes{0x7E, 0x30});
  stream.insert(stream.end(), unknown.begin(), unknown.end());
  stream.insert(stream.end(), second.begin(), second.end());
  MemoryReader reader(stream);

  Decoded d = codec.Decode(reader);
  ASSERT_FALSE(d.err);
  EXPECT_TRUE(static_cast<BytesMessage&>(*d.message).content().empty());

  // The error must come after the five content bytes are consumed. Otherwise the next Decode would
  // read 1, 2, 3, 4 as a type and the registered record behind it would be lost.
  d = codec.Decode(reader);
  EXPECT_EQ(d.err, Err::ErrUndefined);
  EXPECT_EQ(d.err.Text(), "undefined message type 7");

  d = codec.Decode(reader);
  ASSERT_FALSE(d.err);
  EXPECT_EQ(static_cast<BytesMessage&>(*d.message).content(), (Bytes{0x7E, 0x30}));
  EXPECT_EQ(reader.left(), 0u);

  // With nothing left, the reader fails on the next header, and that failure comes back as Io.
  EXPECT_EQ(codec.Decode(reader).err, Err::Io);
}

TEST(TlvCodecTest, LengthLimit) {
  TypeLengthValueCodec codec(RegistryWithType1());
  // No content follows this header, so ErrBadData instead of Io shows that the length is checked
  // before the content is read.
  MemoryReader over(Header(1, kMaxRecordLength + 1));
  const Decoded d = codec.Decode(over);
  EXPECT_EQ(d.err, Err::ErrBadData);
  EXPECT_EQ(d.err.Text(), "more than 8M data");

  // The limit is inclusive: exactly kMaxRecordLength bytes still decode.
  Bytes atLimit = Header(1, kMaxRecordLength);
  atLimit.resize(atLimit.size() + kMaxRecordLength, 0x7E);
  MemoryReader exact(std::move(atLimit));
  EXPECT_FALSE(codec.Decode(exact).err);

  // The header promises ten bytes and the stream ends right after it.
  MemoryReader truncated(Header(1, 10));
  EXPECT_EQ(codec.Decode(truncated).err, Err::Io);
}

TEST(RegistryTest, RefusesASecondRegistration) {
  auto registry = RegistryWithType1();
  try {
    registry->Register(1, [](Bytes) { return Result<std::shared_ptr<Message>>{}; });
    FAIL() << "registered twice";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "trying to register message 1 twice");
  }
  EXPECT_TRUE(registry->Find(1));
  EXPECT_FALSE(registry->Find(2));
}

TEST(ErrorTest, Texts) {
  EXPECT_EQ(Error::Of(Err::ErrWouldBlock).Text(), "would block");
  EXPECT_EQ(Error::Of(Err::ErrNilData).Text(), "nil data");
  EXPECT_EQ(Error::Of(Err::ErrBadData).Text(), "more than 8M data");
  EXPECT_EQ(Error::Of(Err::ErrServerClosed).Text(), "server has been closed");
  EXPECT_FALSE(Error());
}

TEST(TcpLogTest, LinesOnlyOnceStartedAndAtOrAboveTheLevel) {
  auto logger = std::make_shared<tcplog::Logger>();
  std::vector<std::string> lines;
  TCPLOGF(logger, tcplog::Level::Error, "silent {}\n", 1);
  EXPECT_TRUE(lines.empty());

  logger->Start([&](const std::string& l) { lines.push_back(l); }, tcplog::Level::Info);
  TCPLOGF(logger, tcplog::Level::Debug, "dropped");
  // Must stay directly above the logging statement, because the expected text contains that
  // statement's line number.
  const int line = __LINE__ + 1;
  TCPLOGF(logger, tcplog::Level::Info, "conn start, <{} -> {}>\n", "a:1", "b:2");
  // Log joins its arguments with spaces and ends the line itself, whereas the format text given to
  // TCPLOGF above carries its own newline.
  logger->Log(tcplog::Level::Warn, std::source_location::current(), "plain", 7);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " INFO [TcpLogTest_LinesOnlyOnceStartedAndAtOrAboveTheLevel_Test::TestBody] (tcpmsg_codec_test.cpp:" +
                          std::to_string(line) + ") - conn start, <a:1 -> b:2>\n");
  EXPECT_TRUE(lines[1].starts_with(" WARN ["));
  EXPECT_TRUE(lines[1].ends_with(") - plain 7\n"));
  // The return type, the namespaces and the parameter list are dropped; class and method remain.
  EXPECT_EQ(tcplog::ShortFunctionName("void qiv::tcpmsg::ClientConn::ReadLoop()"), "ClientConn::ReadLoop");
}

}  // namespace
}  // namespace qiv::tcpmsg
