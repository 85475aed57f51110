// Plain POSIX peers on loopback for the link tests: a TCP listener and
// connection, and a UDP receiver, all with bounded waits so a broken link
// fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qiv::test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

class TestPeer {
 public:
  explicit TestPeer(int fd) : fd_(fd) {}
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;
  // Connects to host:port, from bindHost when given (another loopback address stands for another gate).
  static std::unique_ptr<TestPeer> Connect(const std::string& host, uint16_t port, const std::string& bindHost = "");

  bool Send(std::span<const uint8_t> bytes);
  // Exactly n bytes, or none when they do not arrive in time.
  std::optional<Bytes> ReadExactly(size_t n, std::chrono::milliseconds timeout = 5s);
  // Whatever arrives until the line has been quiet for `quiet` (at most `timeout` in all).
  Bytes ReadFor(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = 5s);
  // True when the other side closes (end of stream or reset) within the time.
  bool WaitClosed(std::chrono::milliseconds timeout = 5s);
  void Close();

 private:
  int fd_;
};

class TestListener {
 public:
  explicit TestListener(const std::string& host = "127.0.0.1", uint16_t port = 0);
  ~TestListener();
  uint16_t port() const { return port_; }
  std::unique_ptr<TestPeer> Accept(std::chrono::milliseconds timeout = 5s);
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class TestUdpReceiver {
 public:
  explicit TestUdpReceiver(const std::string& host = "127.0.0.1", uint16_t port = 0);
  ~TestUdpReceiver();
  uint16_t port() const { return port_; }
  struct Datagram {
    Bytes bytes;
    std::string fromHost;
    uint16_t fromPort = 0;
  };
  std::optional<Datagram> Receive(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Sends one datagram from an ephemeral port of fromHost.
void SendDatagram(const std::string& host, uint16_t port, std::span<const uint8_t> bytes,
                  const std::string& fromHost = "127.0.0.1");

}  // namespace qiv::test
