/*
 * Answers HTTP requests through chains of asynchronous callbacks. The accept loop gives each
 * connection its own strand and Session, which repeats read, answer and write until an error
 * occurs or the connection is not to be kept alive. Each pending callback holds a shared_ptr to
 * its Session, which keeps it alive while an operation is under way. Answers for different
 * connections can be computed on several threads at once.
 */
#include "HttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ApiHandler.h"

namespace qiv::confserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string_view ToStd(beast::string_view s) { return {s.data(), s.size()}; }

constexpr std::string_view kAdminRoot = "/admin/";

bool IsLoopback(const asio::ip::address& a) {
  // An IPv4 client on an IPv6 socket shows a mapped address, which the IPv6 loopback test would
  // not match, so it is unwrapped first.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return a.to_v6().to_v4().is_loopback();
  return a.is_loopback();
}

// One connection: read a request, answer it, and go on while the client keeps it alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, ConferenceState& state, const HttpServerLimits& limits, const AdminRoute& admin)
      : stream_(std::move(socket)), state_(state), limits_(limits), admin_(admin) {}

  void Start() { DoRead(); }

 private:
  void DoRead() {
    // A parser takes only one message, so each request gets a new one; buffer_ is kept because it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(limits_.bodyLimit);
    // The deadline also runs while waiting for the next request, so an idle kept-alive connection
    // ends too.
    stream_.expires_after(std::chrono::seconds(limits_.readTimeoutSeconds));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    // The rest of the body is unread, so no further request can be taken from this connection; 11
    // stands for HTTP/1.1.
    if (ec == http::error::body_limit) return Send(ErrorAnswer(413, "request body too large"), 11, false);
    if (ec) return Close();  // end of stream, timeout or a malformed request
    const auto& req = parser_->get();
    Send(Answer(req), req.version(), req.keep_alive());
  }

  ApiAnswer Answer(const http::request<http::string_body>& req) {
    const std::string_view method = ToStd(req.method_string()), target = ToStd(req.target());
    if (!admin_ || !target.starts_with(kAdminRoot)) return HandleApiRequest(state_, method, target, req.body());
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (ec || !IsLoopback(peer.address())) return ErrorAnswer(403, "admin requests are taken from this host only");
    return admin_(method, target, req.body());
  }

  void Send(const ApiAnswer& answer, unsigned version, bool keepAlive) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(answer.status), version);
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->keep_alive(keepAlive);
    res->body() = answer.body;
    res->prepare_payload();
    // The captured res keeps the response alive until the write completes; the next read starts
    // only then, so answers keep the order of the requests.
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec || !res->keep_alive()) return self->Close();
      self->DoRead();
    });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  ConferenceState& state_;
  const HttpServerLimits& limits_;
  const AdminRoute& admin_;
};

}  // namespace

struct ConferenceHttpServer::Impl {
  Impl(ConferenceState& s, HttpServerLimits l, AdminRoute a) : state(s), limits(l), admin(std::move(a)) {}

  void DoAccept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<Session>(std::move(socket), state, limits, admin)->Start();
      DoAccept();
    });
  }

  ConferenceState& state;
  HttpServerLimits limits;
  AdminRoute admin;
  // Must stay declared after limits and admin: it is then destroyed first, and the sessions held
  // by its pending callbacks refer to both.
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

ConferenceHttpServer::ConferenceHttpServer(ConferenceState& state, const std::string& address, int port,
                                           HttpServerLimits limits, AdminRoute admin)
    : impl_(std::make_unique<Impl>(state, limits, std::move(admin))) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  port_ = acceptor.local_endpoint().port();
  // An accept must be pending before the threads start, because run() returns at once when it has
  // no work.
  impl_->DoAccept();
  for (int i = 0; i < std::max(1, limits.threads); ++i) threads_.emplace_back([this] { impl_->io.run(); });
}

ConferenceHttpServer::~ConferenceHttpServer() { Stop(); }

// Callbacks that have not run yet are dropped, so answers under way may be cut off. An API or
// admin handler must not call this, as its thread would join itself.
void ConferenceHttpServer::Stop() {
  if (threads_.empty()) return;
  impl_->io.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
  beast::error_code ec;
  impl_->acceptor.close(ec);  // no thread runs handlers any more
}

}  // namespace qiv::confserver
