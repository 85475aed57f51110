#include "WebClients.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace qiv::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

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
  req.set(http::field::host, (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  parser.skip(method == "HEAD");
  http::read(socket, buffer, parser);
  const auto& res = parser.get();
  HttpAnswer a;
  a.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = std::string(f.value());
  }
  a.body = res.body();
  return a;
}

WsTestClient::WsTestClient(int port, const std::string& query, WsClientOptions options) : ws_(io_) {
  auto& socket = ws_.next_layer();
  const tcp::endpoint server(asio::ip::make_address(options.host), static_cast<unsigned short>(port));
  socket.open(server.protocol());
  if (options.receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(options.receiveBuffer));
  socket.connect(server);
  socket.set_option(tcp::no_delay(true));
  if (!options.origin.empty())
    ws_.set_option(websocket::stream_base::decorator(
        [origin = options.origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  ws_.handshake(options.host + ":" + std::to_string(port), "/vhwcapi/v1/websocket/ccuwebsocket?" + query);
  ws_.text(true);
}

WsTestClient::~WsTestClient() {
  beast::error_code ec;
  ws_.next_layer().close(ec);
}

void WsTestClient::Send(const std::string& text) {
  if (const beast::error_code ec = Write(text)) throw std::runtime_error("websocket write failed: " + ec.message());
}

bool WsTestClient::SendUnlessCut(const std::string& text) { return !Write(text); }

beast::error_code WsTestClient::Write(const std::string& text) {
  bool done = false;
  beast::error_code result;
  ws_.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  io_.restart();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < limit) io_.run_one_for(std::chrono::milliseconds(100));
  if (!done) throw std::runtime_error("websocket write did not end within 5 s");
  return result;
}

void WsTestClient::StartRead() {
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
  if (!readResult_) return std::nullopt;
  reading_ = false;
  if (*readResult_) {
    closed_ = true;
    return std::nullopt;
  }
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  return text;
}

bool WsTestClient::WaitClosed(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!closed_ && std::chrono::steady_clock::now() < end)
    Read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
  return closed_;
}

void WsTestClient::Drain(std::chrono::milliseconds quiet) {
  while (Read(quiet)) {
  }
}

}  // namespace qiv::test
