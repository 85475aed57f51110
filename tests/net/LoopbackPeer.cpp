/*
 * Implements the loopback peers on blocking IPv4 sockets. Waits for incoming data or connections
 * go through WaitReadable, which polls with a limit before the blocking call is made. The reading
 * loops fix a deadline once and wait only for what is left of it, so data arriving in small pieces
 * cannot stretch the limit. A TestListener binds in its constructor and hands out a TestPeer for
 * each accepted connection; that peer then owns the descriptor and closes it.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qiv::test {
namespace {

sockaddr_in Address(const std::string& host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // inet_pton returns 1 only for a valid numeric address, so a host name such as "localhost"
  // throws here.
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + host);
  return a;
}

void Bind(int fd, const std::string& host, uint16_t port) {
  const int one = 1;
  // Has to be set before bind; it lets a port be bound again while old connections on it are still
  // in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = Address(host, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind " + host);
}

// Needed after binding to port 0, where the system picks the port; ntohs turns it back into host
// byte order.
uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // A closed or reset connection also counts as readable, so the recv that follows can report it.
  // A timeout and a failed poll both give false.
  return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

TestPeer::~TestPeer() { Close(); }

void TestPeer::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second Close do nothing, so the destructor can follow an explicit call.
  fd_ = -1;
}

std::unique_ptr<TestPeer> TestPeer::Connect(const std::string& host, uint16_t port, const std::string& bindHost) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The source address must be bound before connect, which would otherwise choose one itself; port
  // 0 leaves the port to the system.
  if (!bindHost.empty()) Bind(fd, bindHost, 0);
  sockaddr_in a = Address(host, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TestPeer>(fd);
}

bool TestPeer::Send(std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from there. Without MSG_NOSIGNAL,
    // writing to a closed connection would raise SIGPIPE and end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Bytes> TestPeer::ReadExactly(size_t n, std::chrono::milliseconds timeout) {
  Bytes out(n);
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_, left)) return std::nullopt;
    // Asks for no more than is missing: with n = 10 and 4 bytes received, at most 6. Later bytes
    // stay in the socket for the next read.
    const ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r <= 0) return std::nullopt;
    got += static_cast<size_t>(r);
  }
  return out;
}

Bytes TestPeer::ReadFor(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  Bytes out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint8_t buf[4096];
  // The quiet wait starts afresh after each chunk, and the first wait without data ends the read.
  while (std::chrono::steady_clock::now() < deadline && WaitReadable(fd_, quiet)) {
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

bool TestPeer::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  uint8_t buf[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(fd_, left)) return false;
    // Data still arriving is read and dropped to reach the end of the stream behind it; 0 means an
    // orderly close, a negative result an error such as a reset.
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
}

TestListener::TestListener(const std::string& host, uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  Bind(fd_, host, port);
  // From here the system completes connections by itself, so a client can connect before Accept is
  // called.
  listen(fd_, 16);
  port_ = BoundPort(fd_);
}

TestListener::~TestListener() { Close(); }

void TestListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<TestPeer> TestListener::Accept(std::chrono::milliseconds timeout) {
  if (!WaitReadable(fd_, timeout)) return nullptr;
  const int fd = accept(fd_, nullptr, nullptr);
  return fd < 0 ? nullptr : std::make_unique<TestPeer>(fd);
}

TestUdpReceiver::TestUdpReceiver(const std::string& host, uint16_t port) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  Bind(fd_, host, port);
  port_ = BoundPort(fd_);
}

TestUdpReceiver::~TestUdpReceiver() { ::close(fd_); }

std::optional<TestUdpReceiver::Datagram> TestUdpReceiver::Receive(std::chrono::milliseconds timeout) {
  if (!WaitReadable(fd_, timeout)) return std::nullopt;
  // Larger than any IPv4 UDP payload (65507 bytes), so no datagram is cut short.
  uint8_t buf[65536];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // Only a negative result is a failure: 0 is a valid empty datagram, not an end of stream as in
  // TCP.
  if (n < 0) return std::nullopt;
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
  return Datagram{Bytes(buf, buf + n), host, ntohs(from.sin_port)};
}

void SendDatagram(const std::string& host, uint16_t port, std::span<const uint8_t> bytes, const std::string& fromHost) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Binding first makes the receiver see fromHost as the sender's address.
  Bind(fd, fromHost, 0);
  sockaddr_in a = Address(host, port);
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

}  // namespace qiv::test
