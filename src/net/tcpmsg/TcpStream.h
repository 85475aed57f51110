// A connected TCP socket with its own I/O context, used with blocking calls by
// the threads that own it. Shutdown may be called from any thread: it makes
// blocked reads (and writes) on other threads return, which is how the
// connection's threads are stopped. Writes are serialised so that each call's
// bytes reach the peer whole.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "net/tcpmsg/Codec.h"

namespace qiv::tcpmsg {

class TcpStream : public ByteReader {
 public:
  using tcp = boost::asio::ip::tcp;

  // Resolves and connects to host:port (IPv4) within `timeout`; null with the
  // error text on failure, also when the process is out of descriptors.
  static std::unique_ptr<TcpStream> Dial(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                                         std::string* error);
  // Takes over a connected socket (from any I/O context).
  static std::unique_ptr<TcpStream> Adopt(tcp::socket&& socket);
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Error ReadFull(std::span<uint8_t> out) override;
  // Up to out.size() bytes; 0 with the error text on failure or end of stream.
  size_t ReadSome(std::span<uint8_t> out, std::string* error);
  // Blocking write of all bytes (for a connection's own writer thread);
  // `written` gets the bytes the socket took, also when the write fails.
  Error WriteAll(std::span<const uint8_t> bytes, size_t* written = nullptr);
  // Sends what the socket takes at once, never waiting for the peer:
  // `written` gets the bytes taken, fewer than asked when its buffer is full.
  Error SendNow(std::span<const uint8_t> bytes, size_t* written);
  // Write that gives up, and shuts the stream down, when the peer takes no
  // bytes for `timeout`: a peer that stops reading must not stall the caller.
  bool WriteWithin(std::span<const uint8_t> bytes, std::chrono::milliseconds timeout, std::string* error,
                   size_t* written = nullptr);

  // Keep-alive probes while the connection is idle and a bound on how long
  // sent bytes may stay unacknowledged: a peer that vanished without a word
  // (power loss, pulled cable) ends the connection after about `timeout`
  // instead of the system's quarter of an hour.
  void SetLinkTimeout(std::chrono::milliseconds timeout);
  // Bytes the socket took that the peer's TCP has not acknowledged yet (not
  // yet sent, or sent and unacknowledged); none when the system cannot tell.
  // After this side's shutdown the count includes one byte for its FIN.
  std::optional<size_t> UnacknowledgedBytes();

  void ShutdownRead();
  void ShutdownWrite();  // this side sends no more: the peer reads the end of the stream
  void Shutdown();

  const std::string& LocalAddress() const { return local_; }    // "host:port"
  const std::string& RemoteAddress() const { return remote_; }  // "host:port"
  const std::string& RemoteHost() const { return remoteHost_; }

 private:
  static std::unique_ptr<TcpStream> DialWithin(const std::string& host, uint16_t port,
                                               std::chrono::milliseconds timeout, std::string* error);
  TcpStream();
  void OnConnected();
  Error SendAvailableLocked(std::span<const uint8_t> bytes, size_t& sent);

  boost::asio::io_context ctx_;
  tcp::socket socket_;
  std::mutex writeMu_;
  std::string local_, remote_, remoteHost_;  // kept: still valid after shutdown
};

// "host:port" of an endpoint.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace qiv::tcpmsg
