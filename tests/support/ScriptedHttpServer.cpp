/*
 * Serves scripted answers from a blocking accept loop on a thread of its own. The constructor
 * binds and learns the port before that thread starts, so Url is valid at once. Serve reads a
 * request, records it, asks the handler and writes the answer. requests_ is shared with the test's
 * thread under mu_; the handler runs on the server's thread.
 */
#include "ScriptedHttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace qiv::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct ScriptedHttpServer::Impl {
  asio::io_context io;
  // Port 0 lets the kernel choose. The acceptor listens from construction on, so a client may
  // connect before Serve first accepts.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler)), impl_(std::make_unique<Impl>()) {
  port_ = impl_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { Serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Closing from another thread does not wake a blocking accept on Linux;
  // shutdown does. The acceptor is closed once its thread no longer uses it.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  thread_.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> ScriptedHttpServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedHttpServer::Serve() {
  for (;;) {
    tcp::socket socket(impl_->io);
    boost::system::error_code ec;
    impl_->acceptor.accept(socket, ec);
    // The destructor's shutdown ends the loop through this error; without the return, join would
    // never finish.
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) continue;
    RecordedRequest rec{std::string(req.method_string()), std::string(req.target()),
                        std::string(req[http::field::content_type]), req.body()};
    {
      // Recorded before the answer goes out, so a client that has its response finds the request
      // in Requests(). The lock ends before the handler runs, which may therefore call Requests()
      // itself.
      std::lock_guard lock(mu_);
      requests_.push_back(rec);
    }
    const ScriptedResponse answer = handler_(rec);
    http::response<http::string_body> res{static_cast<http::status>(answer.status), 11};
    res.set(http::field::content_type, answer.contentType);
    res.keep_alive(false);
    res.body() = answer.body;
    // Derives Content-Length from the body, so it must follow the body's assignment.
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
}

}  // namespace qiv::test
