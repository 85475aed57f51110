// Message connection input with the station's record types: the record codec
// over the bytes in memory (decoded as the read loop does: an unknown type is
// skipped, any other error ends the stream), then the same bytes through a
// real connection's read path over loopback TCP.
#include <chrono>
#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "gatelink/FrameScan.h"
#include "gatelink/GateMessage.h"
#include "net/tcpmsg/ClientConn.h"

using namespace qiv;
using tcpmsg::Err;
using tcp = boost::asio::ip::tcp;

namespace {

class MemoryReader : public tcpmsg::ByteReader {
 public:
  explicit MemoryReader(std::span<const uint8_t> bytes) : rest_(bytes) {}
  tcpmsg::Error ReadFull(std::span<uint8_t> out) override {
    if (out.size() > rest_.size()) return tcpmsg::Error::Io("EOF");
    std::copy_n(rest_.begin(), out.size(), out.begin());
    rest_ = rest_.subspan(out.size());
    return {};
  }

 private:
  std::span<const uint8_t> rest_;
};

std::shared_ptr<tcpmsg::MessageRegistry> StationRegistry() {
  auto registry = std::make_shared<tcpmsg::MessageRegistry>();
  registry->Register(gatelink::kGateRecordType, gatelink::DeserializeMessage);
  return registry;
}

// What the gate link does with a received record: cut its content into frames.
void Receive(const std::shared_ptr<tcpmsg::Message>& message) {
  const auto* gate = dynamic_cast<const gatelink::Message*>(message.get());
  if (gate == nullptr) __builtin_trap();
  (void)gatelink::ScanStream(gate->Content);
}

void DecodeInMemory(std::span<const uint8_t> bytes) {
  tcpmsg::TypeLengthValueCodec codec(StationRegistry());
  MemoryReader reader(bytes);
  while (true) {
    tcpmsg::Decoded d = codec.Decode(reader);
    if (d.err == Err::ErrUndefined) continue;
    if (d.err) return;
    Receive(d.message);
  }
}

struct Loopback {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
};

void ReadThroughConnection(std::span<const uint8_t> bytes) {
  static Loopback loop;
  tcp::socket peer(loop.io);
  peer.connect(loop.acceptor.local_endpoint());
  peer.set_option(tcp::no_delay(true));
  tcp::socket ours = loop.acceptor.accept();

  std::promise<void> closed;
  auto conn = tcpmsg::ClientConn::NewClientConn(
      1, tcpmsg::TcpStream::Adopt(std::move(ours)),
      {tcpmsg::RegistryOption(StationRegistry()),
       tcpmsg::OnMessageOption([](std::shared_ptr<tcpmsg::Message> m, tcpmsg::ClientConn&) { Receive(m); }),
       tcpmsg::OnCloseOption([&](tcpmsg::ClientConn&) { closed.set_value(); })});
  conn->Start();
  boost::asio::write(peer, boost::asio::buffer(bytes.data(), bytes.size()));
  peer.shutdown(tcp::socket::shutdown_send);
  // The connection must notice the end of the stream: a hang is a fault.
  if (closed.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeInMemory({data, size});
  ReadThroughConnection({data, size});
  return 0;
}
