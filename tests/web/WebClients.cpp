/*
 * Implements the test clients on blocking Beast calls, asynchronous Beast operations and plain
 * sockets. WsTestClient starts asynchronous reads and writes but has no thread for them: progress
 * happens while Read or Write runs its I/O context, which is how their waits stay bounded. Its
 * read state carries over between calls, so a read that timed out goes on in the next one.
 * ScreenReader wraps such a client in a thread and passes results out through atomics.
 * IdleConnection bypasses Beast to choose its source address and to see how the service ends a
 * connection.
 */
#include "WebClients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qiv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Names are stored in lower case, so ask for "content-type", not "Content-Type". A missing header
// and an empty one both give an empty string.
std::string HttpAnswer::Header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string{} : it->second;
}

HttpAnswer HttpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                       const std::map<std::string, std::string>& headers, const std::string& host) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address(host), static_cast<unsigned short>(port)));
  const timeval limit{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 9999
  // becomes "[::1]:9999".
  req.set(http::field::host, (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port));
  // Set after Host, and set replaces, so a caller can send a Host header of its own choice.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it must follow the assignment of the body.
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit on a response body to 64 MiB, so that larger files can be
  // fetched.
  parser.body_limit(64u << 20);
  // An answer to HEAD may announce a Content-Length but carries no body; without this the parser
  // would wait for bytes that never come.
  parser.skip(method == "HEAD");
  http::read(socket, buffer, parser);
  const auto& res = parser.get();
  HttpAnswer a;
  a.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When a header is repeated, the last value stays.
    a.headers[name] = std::string(f.value());
  }
  a.body = res.body();
  return a;
}

WsTestClient::WsTestClient(int port, const std::string& query, WsClientOptions options) : ws_(io_) {
  auto& socket = ws_.next_layer();
  const tcp::endpoint server(asio::ip::make_address(options.host), static_cast<unsigned short>(port));
  // The socket is opened apart from connecting because the receive buffer has to be set in
  // between: the window offered to the server is settled while the connection is made.
  socket.open(server.protocol());
  if (options.receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(options.receiveBuffer));
  socket.connect(server);
  socket.set_option(tcp::no_delay(true));
  // The decorator edits the upgrade request, so it has to be installed before the handshake.
  if (!options.origin.empty())
    ws_.set_option(websocket::stream_base::decorator(
        [origin = options.origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  ws_.handshake(options.host + ":" + std::to_string(port), "/vhwcapi/v1/websocket/ccuwebsocket?" + query);
  ws_.text(true);
}

// Closes the TCP socket without a WebSocket closing handshake, so the server sees the client
// simply vanish. Errors are dropped, as the server may have ended the connection already.
WsTestClient::~WsTestClient() {
  beast::error_code ec;
  ws_.next_layer().close(ec);
}

void WsTestClient::Send(const std::string& text) {
  if (const beast::error_code ec = Write(text)) throw std::runtime_error("websocket write failed: " + ec.message());
}

// An error code converts to true when it holds an error, hence the negation. A write that does not
// end within 5 s still throws rather than giving false.
bool WsTestClient::SendUnlessCut(const std::string& text) { return !Write(text); }

beast::error_code WsTestClient::Write(const std::string& text) {
  bool done = false;
  beast::error_code result;
  ws_.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  // A context that ran out of work stays stopped, and its run calls would return at once without
  // this. While it runs here, a read left pending may complete as well; its result waits in
  // readResult_ for the next Read.
  io_.restart();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < limit) io_.run_one_for(std::chrono::milliseconds(100));
  if (!done) throw std::runtime_error("websocket write did not end within 5 s");
  return result;
}

void WsTestClient::StartRead() {
  // Beast allows one read at a time on a stream, so a read still pending from an earlier call is
  // kept instead of starting a second.
  if (reading_ || closed_) return;
  reading_ = true;
  readResult_.reset();
  ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) { readResult_ = ec; });
}

std::optional<std::string> WsTestClient::Read(std::chrono::milliseconds limit) {
  StartRead();
  if (!readResult_ && reading_) {
    io_.restart();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!readResult_ && std::chrono::steady_clock::now() < end) io_.run_one_until(end);
  }
  // At the limit the read stays pending and reading_ stays true, so a message that arrives later
  // goes to the next call and is not lost.
  if (!readResult_) return std::nullopt;
  reading_ = false;
  // Whatever the error, the connection counts as ended for good; StartRead then starts no further
  // read and later calls return at once.
  if (*readResult_) {
    closed_ = true;
    return std::nullopt;
  }
  std::string text = beast::buffers_to_string(buffer_.data());
  // Beast appends to the buffer, so the text just returned would otherwise reappear in front of
  // the next message.
  buffer_.consume(buffer_.size());
  return text;
}

bool WsTestClient::WaitClosed(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!closed_ && std::chrono::steady_clock::now() < end)
    Read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
  return closed_;
}

// The quiet time starts anew after each message: with 300 ms and messages every 200 ms this goes
// on until they stop or the connection ends.
void WsTestClient::Drain(std::chrono::milliseconds quiet) {
  while (Read(quiet)) {
  }
}

ScreenReader::ScreenReader(int port, const std::string& userid, std::chrono::milliseconds perMessage,
                           WsClientOptions options)
    : client_(port, "roomid=1&userid=" + userid, options) {
  // From here on the thread alone uses client_, which is not made for sharing; other threads see
  // the atomics.
  thread_ = std::thread([this, perMessage] {
    while (!stop_) {
      // The short wait lets the loop notice stop_ about every 100 ms when no messages come.
      const std::optional<std::string> text = client_.Read(std::chrono::milliseconds(100));
      if (client_.Closed()) break;
      if (!text) continue;
      ++messages_;
      // Sleeping before the next read makes this a slow consumer, so unread messages pile up
      // towards the server.
      std::this_thread::sleep_for(perMessage);
      // Parsing without exceptions turns malformed text into a value that is not an object, which
      // the next test skips. A screen message without "n" sets lastScreen_ back to -1.
      const nlohmann::ordered_json m = nlohmann::ordered_json::parse(*text, nullptr, false);
      if (m.is_object() && m.value("contenttype", "") == "Screen")
        lastScreen_ = m.value(nlohmann::ordered_json::json_pointer("/datarecord/ScreenData/n"), -1LL);
    }
    closed_ = client_.Closed();
  });
}

// The thread has to end before the client it uses is destroyed. The join can take one read wait
// plus one perMessage sleep.
ScreenReader::~ScreenReader() {
  stop_ = true;
  thread_.join();
}

IdleConnection::IdleConnection(int port, const std::string& from, const std::string& to) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  // The local port stays 0, so the system picks one while the address is the caller's. On Linux
  // any 127.x.x.x address can be bound, which lets one machine appear as several clients.
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
                         ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr) == 1 &&
                         ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                         ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  // A constructor that throws gets no destructor call, so the descriptor is closed here.
  if (!connected) {
    ::close(fd_);
    throw std::runtime_error("connection from " + from + " to " + to + " failed");
  }
}

IdleConnection::~IdleConnection() { ::close(fd_); }

bool IdleConnection::ClosedWithin(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char byte;
  // The poll also wakes for data. Zero bytes mean end of stream and a negative result a reset; a
  // received byte means the connection is open, and that byte is consumed.
  return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::string IdleConnection::StatusLine() {
  const std::string request = "GET /hucb/hygl HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
  // test program.
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  std::string answer;
  char buf[4096];
  pollfd p{fd_, POLLIN, 0};
  while (answer.find("\r\n") == std::string::npos && ::poll(&p, 1, 5000) > 0) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  // "HTTP/1.1 200 OK\r\nServer..." gives "HTTP/1.1 200 OK". Without a line end, find gives npos
  // and whatever arrived is returned, possibly nothing.
  return answer.substr(0, answer.find("\r\n"));
}

}  // namespace qiv::test
