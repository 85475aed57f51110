// Clients of the station's web service for the tests: one HTTP request on a
// connection of its own, and a WebSocket client whose reads wait a bounded
// time. Each uses its own I/O context on the calling thread (a thread in
// another network namespace makes its sockets there).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace qiv::test {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const;
};

// Sends the target as written (no normalisation), so escaping paths reach the server unchanged.
HttpAnswer HttpRequest(int port, const std::string& method, const std::string& target, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {}, const std::string& host = "127.0.0.1");

struct WsClientOptions {
  std::string host = "127.0.0.1";
  std::string origin;     // sent as the Origin header when not empty
  int receiveBuffer = 0;  // SO_RCVBUF before connecting (0: the system's)
};

class WsTestClient {
 public:
  // Connects to the WebSocket route with the query (for example "roomid=1&userid=A"); throws on failure.
  WsTestClient(int port, const std::string& query, WsClientOptions options = {});
  ~WsTestClient();

  void Send(const std::string& text);  // throws when the write fails
  // For a message the server may refuse while it is still being written: true
  // when it went out whole, false when the server ended the connection first.
  bool SendUnlessCut(const std::string& text);
  // The next text message; none at the limit or once the connection has ended.
  std::optional<std::string> Read(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads (and drops) messages until the server ends the connection; false at the limit.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Drops every message that arrives until none has come for `quiet`.
  void Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  bool Closed() const { return closed_; }

 private:
  void StartRead();
  boost::beast::error_code Write(const std::string& text);

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  bool reading_ = false;
  std::optional<boost::beast::error_code> readResult_;
  bool closed_ = false;
};

// A big screen's page: reads every message, taking `perMessage` for each, on
// a thread of its own, and notes the number "n" of the screen data of the last
// screen message. Made on the calling thread (and in its network namespace).
class ScreenReader {
 public:
  ScreenReader(int port, const std::string& userid, std::chrono::milliseconds perMessage, WsClientOptions options = {});
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool Closed() const { return closed_; }
  long long LastScreen() const { return lastScreen_; }
  long long Messages() const { return messages_; }

 private:
  WsTestClient client_;
  std::atomic<bool> stop_{false}, closed_{false};
  std::atomic<long long> lastScreen_{-1}, messages_{0};
  std::thread thread_;
};

// A plain TCP connection to the service from a given address; it sends
// nothing (an idle connection) unless asked to. Throws when it cannot connect.
class IdleConnection {
 public:
  IdleConnection(int port, const std::string& from, const std::string& to = "127.0.0.1");
  ~IdleConnection();
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;

  // Whether the service has closed it (end of stream or reset) within limit.
  bool ClosedWithin(std::chrono::milliseconds limit);
  // The status line of the answer to a GET of the shell page; empty when the
  // service closed the connection instead.
  std::string StatusLine();

 private:
  int fd_ = -1;
};

}  // namespace qiv::test
