#include "net/tcpmsg/TcpStream.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace qiv::tcpmsg {

namespace asio = boost::asio;

std::string EndpointText(const asio::ip::tcp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

TcpStream::TcpStream() : socket_(ctx_) {}

TcpStream::~TcpStream() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// Keeps the addresses and turns Nagle's algorithm off: every write is a whole
// frame or record that the peer acts on at once, and holding one back until
// the previous one is acknowledged costs up to a delayed-ACK period (tens of
// milliseconds) per frame.
void TcpStream::OnConnected() {
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  const auto local = socket_.local_endpoint(ec);
  if (!ec) local_ = EndpointText(local);
  const auto remote = socket_.remote_endpoint(ec);
  if (!ec) {
    remote_ = EndpointText(remote);
    remoteHost_ = remote.address().to_string();
  }
}

namespace {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;
using Clock = std::chrono::steady_clock;

// The C library's lookup cannot be cancelled or given a time limit: it runs
// on a thread of its own, and one that outlasts the limit is left to end
// there on its own while the connection attempt fails.
std::optional<Endpoints> LookUp(const std::string& host, uint16_t port, std::chrono::milliseconds limit,
                                std::string* error) {
  struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Endpoints endpoints;
    std::string error;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    Endpoints endpoints;
    for (addrinfo* a = found; a; a = a->ai_next) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      endpoints.emplace_back(asio::ip::address_v4(ntohl(in->sin_addr.s_addr)), port);
    }
    if (found) ::freeaddrinfo(found);
    std::lock_guard lock(lookup->mu);
    lookup->endpoints = std::move(endpoints);
    if (rc != 0) lookup->error = ::gai_strerror(rc);
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mu);
  if (!lookup->cv.wait_for(lock, limit, [&] { return lookup->done; })) {
    if (error) *error = "looking up " + host + " timed out";
    return std::nullopt;
  }
  if (lookup->endpoints.empty()) {
    if (error) *error = lookup->error.empty() ? "no address for " + host : lookup->error;
    return std::nullopt;
  }
  return std::move(lookup->endpoints);
}

// An address needs no lookup (the usual case: the settings hold addresses).
std::optional<Endpoints> Resolve(const std::string& host, uint16_t port, std::chrono::milliseconds limit,
                                 std::string* error) {
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (!ec) return Endpoints{{address, port}};
  return LookUp(host, port, limit, error);
}

}  // namespace

std::unique_ptr<TcpStream> TcpStream::Dial(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                                           std::string* error) {
  try {
    return DialWithin(host, port, timeout, error);
  } catch (const std::exception& e) {  // out of descriptors, threads or memory
    if (error) *error = e.what();
    return nullptr;
  }
}

std::unique_ptr<TcpStream> TcpStream::DialWithin(const std::string& host, uint16_t port,
                                                 std::chrono::milliseconds timeout, std::string* error) {
  const auto start = Clock::now();
  const std::optional<Endpoints> endpoints = Resolve(host, port, timeout, error);
  if (!endpoints) return nullptr;
  const auto left = std::max(std::chrono::milliseconds(1), timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                        Clock::now() - start));
  std::unique_ptr<TcpStream> stream(new TcpStream());
  boost::system::error_code ec;
  bool done = false;
  asio::async_connect(stream->socket_, *endpoints, [&](const boost::system::error_code& e, const auto&) {
    ec = e;
    done = true;
  });
  stream->ctx_.run_for(left);
  if (!done) {
    // Timed out: cancel and let the handler run so nothing refers to this frame later.
    boost::system::error_code ignored;
    stream->socket_.close(ignored);
    stream->ctx_.restart();
    stream->ctx_.run();
    ec = asio::error::timed_out;
  }
  if (ec) {
    if (error) *error = ec.message();
    return nullptr;
  }
  stream->OnConnected();
  return stream;
}

std::unique_ptr<TcpStream> TcpStream::Adopt(tcp::socket&& socket) {
  std::unique_ptr<TcpStream> stream(new TcpStream());
  boost::system::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  stream->socket_.assign(ec ? tcp::v4() : protocol, socket.release(ec), ec);
  stream->OnConnected();
  return stream;
}

Error TcpStream::ReadFull(std::span<uint8_t> out) {
  boost::system::error_code ec;
  asio::read(socket_, asio::buffer(out.data(), out.size()), ec);
  if (ec) return Error::Io(ec == asio::error::eof ? "EOF" : ec.message());
  return {};
}

size_t TcpStream::ReadSome(std::span<uint8_t> out, std::string* error) {
  boost::system::error_code ec;
  const size_t n = socket_.read_some(asio::buffer(out.data(), out.size()), ec);
  if (ec && error) *error = ec == asio::error::eof ? "EOF" : ec.message();
  return ec ? 0 : n;
}

Error TcpStream::WriteAll(std::span<const uint8_t> bytes, size_t* written) {
  std::lock_guard lock(writeMu_);
  boost::system::error_code ec;
  const size_t n = asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
  if (written) *written = n;
  if (ec) return Error::Io(ec.message());
  return {};
}

// What the socket takes at once; stops at a full send buffer. The caller holds writeMu_.
Error TcpStream::SendAvailableLocked(std::span<const uint8_t> bytes, size_t& sent) {
  const int fd = socket_.native_handle();
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return Error::Io(std::strerror(errno));
  }
  return {};
}

Error TcpStream::SendNow(std::span<const uint8_t> bytes, size_t* written) {
  std::lock_guard lock(writeMu_);
  *written = 0;
  return SendAvailableLocked(bytes, *written);
}

bool TcpStream::WriteWithin(std::span<const uint8_t> bytes, std::chrono::milliseconds timeout, std::string* error,
                            size_t* written) {
  std::lock_guard lock(writeMu_);
  const int fd = socket_.native_handle();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t sent = 0;
  while (true) {
    const Error err = SendAvailableLocked(bytes, sent);
    if (written) *written = sent;
    if (err) {
      if (error) *error = err.Text();
      return false;
    }
    if (sent == bytes.size()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) == 0) {
      // Part of a frame may be on its way; the stream is useless to the peer now.
      ::shutdown(fd, SHUT_RDWR);
      if (error) *error = "write timed out";
      return false;
    }
  }
}

void TcpStream::SetLinkTimeout(std::chrono::milliseconds timeout) {
  const int fd = socket_.native_handle();
  // Probes start after a quarter of the time and repeat every quarter; the
  // user timeout then ends the connection once nothing came back for `timeout`.
  const int quarter = std::max(1, static_cast<int>(timeout.count() / 4000));
  const int probes = 4;
  const unsigned userTimeout = static_cast<unsigned>(timeout.count());
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &quarter, sizeof quarter);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &quarter, sizeof quarter);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

std::optional<size_t> TcpStream::UnacknowledgedBytes() {
  int pending = 0;
  if (::ioctl(socket_.native_handle(), SIOCOUTQ, &pending) != 0 || pending < 0) return std::nullopt;
  return static_cast<size_t>(pending);
}

void TcpStream::ShutdownRead() { ::shutdown(socket_.native_handle(), SHUT_RD); }

void TcpStream::ShutdownWrite() { ::shutdown(socket_.native_handle(), SHUT_WR); }

void TcpStream::Shutdown() { ::shutdown(socket_.native_handle(), SHUT_RDWR); }

}  // namespace qiv::tcpmsg
