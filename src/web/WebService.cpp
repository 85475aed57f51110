/*
 * Accepts connections and runs each as an HttpSession that reads one request, answers it and reads
 * the next only after the answer is written. Handle sends static paths to ServeStatic and the rest
 * through Recover to Route; nearly every answer starts in Reply and all leave through Send, which
 * also writes the access log. A session lives as long as a pending handler holds it, and its
 * handlers run on the connection's strand. A WebSocket upgrade moves the stream and the connection
 * slot into a WsClient, after which the session must not touch them.
 */
#include "web/WebService.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/stacktrace.hpp>
#include <chrono>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "common/Guard.h"
#include "common/KeepRunning.h"
#include "common/Log.h"
#include "common/Out.h"
#include "common/Time.h"
#include "web/FileReply.h"
#include "web/Listener.h"
#include "web/ConnectionLimits.h"
#include "web/Cors.h"
#include "web/Pages.h"
#include "web/ScreenRequests.h"
#include "web/StaticFiles.h"
#include "web/WsClient.h"

namespace qiv::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Has no final slash: ServeStatic cuts off just this length, so that what remains still begins
// with "/".
constexpr std::string_view kStaticRoot = "/webs";
constexpr std::string_view kMeetingViewPath = "/screen/web/meetingview.html";
constexpr std::string_view kShellPath = "/hucb/hygl";
constexpr std::string_view kTacitScreenPath = "/vhwcapi/v1/web/api/service/congresscontrol/tacitScreen";
constexpr std::string_view kWebSocketPath = "/vhwcapi/v1/websocket/ccuwebsocket";
constexpr const char* kJsonType = "application/json; charset=utf-8";

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
using Clock = std::chrono::steady_clock;

// Copies nothing: the view is valid only as long as the text it was made from.
std::string_view ToStd(beast::string_view s) { return {s.data(), s.size()}; }

// The value of key in a query ("+" is a space); empty when absent.
std::string QueryValue(std::string_view query, std::string_view key) {
  // The first pair with the name wins, and a pair with a malformed escape is skipped. A name
  // without "=" gives an empty value, the same as an absent one.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq)), value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Done before decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    std::string decodedName, decodedValue;
    if (!PercentDecode(name, decodedName) || !PercentDecode(value, decodedValue)) continue;
    if (decodedName == key) return decodedValue;
  }
  return {};
}

std::string JsonAnswer(bool success, std::string_view message) {
  return nlohmann::json{{"message", message}, {"success", success}}.dump();
}

}  // namespace

// The order of the members matters: connections and screenRequests are built from options, and the
// acceptor and the timer from io, so each must stand after its source. Sessions keep a plain
// reference to this object.
struct WebService::Impl {
  Impl(WebServiceOptions o, ClientManager& h, TacitScreenRun t)
      : options(std::move(o)), hub(h), tacitScreen(std::move(t)) {}

  void DoAccept();
  void Admit(tcp::socket socket);

  WebServiceOptions options;
  ClientManager& hub;
  TacitScreenRun tacitScreen;
  ConnectionLimits connections{FitToDescriptors(options.connections)};
  ScreenRequests screenRequests{options.screenRequests};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptPause{io};
  AcceptBackoff backoff;  // the accept handler's
  asio::thread_pool requests{2};  // screen requests: they wait for the state lock
  std::vector<std::thread> threads;
  int port = 0;
};

namespace {

// One HTTP connection: read a request, answer it, go on while it is kept alive.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // peer_ is built from peerAddress_, which must therefore stay declared before it.
  HttpSession(tcp::socket socket, const asio::ip::address& peer, ConnectionSlot slot, WebService::Impl& service)
      : stream_(std::move(socket)), svc_(service), slot_(std::move(slot)), peerAddress_(PeerAddress(peer)), peer_(peerAddress_.to_string()) {}

  void Start() { DoRead(); }

 private:
  void DoRead() {
    // A parser serves one message only, so each request gets a new one. buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(svc_.options.bodyLimit);
    // One limit for the header and body together, and also for the idle time before them: with 30
    // seconds, a kept-alive connection that sends nothing is closed after 30.
    stream_.expires_after(std::chrono::seconds(svc_.options.requestTimeoutSeconds));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    // The rest of the body is still unread on the connection, so no further request could be found
    // there: the answer ends it. No request was released, hence the fixed version and the "-" in
    // the log.
    if (ec == http::error::body_limit) {
      StringResponse res{http::status::payload_too_large, 11};
      res.keep_alive(false);
      return Send(std::move(res), "-", "-");
    }
    if (ec) return Close();  // end of stream, time limit or a malformed request
    // Taken after the whole request has arrived, so the logged time leaves out a slow upload.
    started_ = Clock::now();
    Request req = parser_->release();
    method_ = std::string(ToStd(req.method_string()));
    // A view into req: path_ and query_ must be copied out before req is moved on. "/a?x=1" gives
    // the path "/a" and the query "x=1".
    const std::string_view target = ToStd(req.target());
    const size_t q = target.find('?');
    path_ = std::string(target.substr(0, q));
    query_ = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    Handle(std::move(req));
  }

  // CORS first for every request; a preflight ends there. Then the routes.
  void Handle(Request req) {
    if (req.method() == http::verb::options) {
      StringResponse res = Reply(req, http::status::no_content);
      return Send(std::move(res));
    }
    try {
      // Static files are served outside Recover, so a failure there is answered with 500, while
      // one in a route gets Recover's 401. Other methods on a static path go on to Route.
      const bool readOnly = req.method() == http::verb::get || req.method() == http::verb::head;
      if (readOnly && path_.starts_with(std::string(kStaticRoot) + "/")) return ServeStatic(req);
      Recover(req);
    } catch (const std::exception&) {
      Send(Reply(req, http::status::internal_server_error));
    }
  }

  // A failure that no handler's own guard caught becomes a 401 answer.
  void Recover(Request& req) {
    try {
      Route(req);
    } catch (const std::exception& e) {
      const std::string text = e.what();
      const std::string trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
      QLOG_INFO("panic: ", text, "\n");
      QLOG_INFO("panic: ", text, "\nStack trace:\n", trace);
      QLOG_INFO("panic: ", text, "\n");
      std::cerr << trace << std::flush;
      StringResponse res = Reply(req, http::status::unauthorized);
      res.set(http::field::content_type, kJsonType);
      res.body() = nlohmann::json{{"message", text}, {"status", 401}, {"success", false}}.dump();
      Send(std::move(res));
    }
  }

  // The fixed routes come first, so ownRoutes cannot replace one of them. What nobody answers,
  // whatever its method, is redirected to the shell page.
  void Route(Request& req) {
    const http::verb m = req.method();
    if (m == http::verb::get && path_ == kMeetingViewPath) return SendPage(req, "WsIndexs", MeetingViewPage);
    if (m == http::verb::get && path_ == kShellPath) return SendPage(req, "Index", ShellPage);
    if (m == http::verb::post && path_ == kTacitScreenPath) return TacitScreenForWeb(req);
    if (m == http::verb::get && path_ == kWebSocketPath) return WsPage(req);
    // ownRoutes may be unset, and calling an empty std::function would throw.
    if (m == http::verb::get && svc_.options.ownRoutes)
      if (std::optional<OwnAnswer> own = svc_.options.ownRoutes(path_)) return SendOwn(req, std::move(*own));
    RedirectIndex(req);
  }

  // Takes the version, the keep-alive wish and the CORS headers from the request, so it must be
  // called before the request is moved away.
  StringResponse Reply(const Request& req, http::status status) {
    StringResponse res{status, req.version()};
    res.keep_alive(req.keep_alive());
    SetCors(res, req);
    return res;
  }

  void SendPage(const Request& req, const char* name, std::string_view (*page)()) {
    StringResponse res = Reply(req, http::status::ok);
    Guard(GuardName(name), [&] {
      res.set(http::field::content_type, "text/html;charset=utf-8");
      res.body() = std::string(page());
    });
    // Send stands outside the guard, so the client gets an answer even when filling the page
    // failed.
    Send(std::move(res));
  }

  void SendOwn(const Request& req, OwnAnswer own) {
    StringResponse res = Reply(req, static_cast<http::status>(own.status));
    res.set(http::field::content_type, own.contentType);
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(own.body);
    Send(std::move(res));
  }

  void RedirectIndex(const Request& req) {
    StringResponse res = Reply(req, http::status::ok);
    Guard("RedirectIndex", [&] {
      QLOG_INFO(" page not found 404 try_files *** index.html");
      // Turns the 200 of the prepared answer into a 302 to the shell page.
      res.result(http::status::found);
      res.set(http::field::location, std::string(kShellPath));
    });
    Send(std::move(res));
  }

  void TacitScreenForWeb(Request& req) {
    // An empty body, or one that is not a JSON object, is answered as a failed query.
    std::optional<localcache::AnyMap> parameters;
    Guard("DecodeJsonPayload", [&] {
      if (req.body().empty()) return;
      // With exceptions turned off, malformed text gives a discarded value, which is not an
      // object, so parameters stays empty.
      localcache::AnyMap parsed = localcache::AnyMap::parse(req.body(), nullptr, false);
      if (parsed.is_object()) parameters = std::move(parsed);
    });
    StringResponse res = Reply(req, http::status::ok);
    // The parameters are tested first, so a malformed body spends none of the address's budget.
    // From here on an admitted request holds a waiting place that only a Running gives back.
    const bool admitted = parameters && svc_.screenRequests.Admit(peerAddress_);
    if (!admitted) {
      // A refused request gets 429; a malformed one keeps the status 200, and only "success" tells
      // of the failure.
      if (parameters) res.result(http::status::too_many_requests);
      res.set(http::field::content_type, kJsonType);
      res.body() = JsonAnswer(false, "数据查询失败！");
      return Send(std::move(res));
    }
    // The run takes the state lock: it waits on the request pool, not on an I/O thread.
    asio::post(svc_.requests, [self = shared_from_this(), res = std::move(res), parameters = std::move(*parameters)]() mutable {
      // Built before anything that can fail, so the waiting place is given back however the run
      // ends.
      const ScreenRequests::Running running(self->svc_.screenRequests);
      Guard("TacitScreenForWeb", [&] {
        nlohmann::json answer = self->svc_.tacitScreen(parameters);
        // Set after the run, so these two win over fields of the same name in its result.
        answer["success"] = true;
        answer["message"] = "数据查询成功！";
        Guard("Response", [&] {
          res.set(http::field::content_type, kJsonType);
          // The replace handler puts U+FFFD for bytes that are not valid UTF-8, where the default
          // would throw and leave the answer without a body.
          res.body() = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        });
      });
      // Back to the connection's strand, since the stream must not be used from a pool thread. No
      // read is pending meanwhile: the next one starts after this answer is written.
      asio::post(self->stream_.get_executor(), [self, res = std::move(res)]() mutable { self->Send(std::move(res)); });
    });
  }

  void WsPage(Request& req) {
    if (!beast::websocket::is_upgrade(req)) {
      StringResponse res = Reply(req, http::status::not_found);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "404 page not found";
      return Send(std::move(res));
    }
    // Tells whether the stream still belongs to this session. Once it is moved into the client, an
    // answer from here would use a moved-from stream.
    bool handedOver = false;
    Guard("WsPage", [&] {
      const std::string roomid = QueryValue(query_, "roomid"), userid = QueryValue(query_, "userid");
      QLOG_PRINTLN(roomid, "------roomid-----uid----", userid);
      // Ends the time limit set for reading the request, which would otherwise cut off the
      // long-lived WebSocket.
      stream_.expires_never();
      // The slot goes along, so the connection still counts towards the caps for as long as the
      // client holds it.
      auto client = std::make_shared<WsClient>(std::move(stream_), userid, svc_.hub, std::move(slot_));
      handedOver = true;
      // Registered before the handshake is answered: a page that asks for its
      // screen as soon as the socket opens finds its client in the hub.
      if (!svc_.hub.Register(client)) return;
      // The log line holds copies, because this session may be gone by the time the handshake
      // ends.
      client->Accept(std::move(req), [log = AccessLine()](bool accepted) { Out(log(accepted ? 101 : 400)); });
    });
    if (!handedOver) Send(Reply(req, http::status::ok));  // the guard caught a failure before the upgrade
  }

  void ServeStatic(const Request& req) {
    // For "/webs/a.js" this drops five characters and leaves "/a.js".
    const std::string below = path_.substr(kStaticRoot.size());
    const StaticTarget target = ResolveStatic(svc_.options.publicDir, below);
    const bool head = req.method() == http::verb::head;
    switch (target.kind) {
      case StaticTarget::Missing:
        return RedirectIndex(req);
      case StaticTarget::AddSlash: {
        StringResponse res = Reply(req, http::status::moved_permanently);
        // path_ was never decoded, so it can go back into a header as it came.
        res.set(http::field::location, path_ + "/");
        return Send(std::move(res));
      }
      case StaticTarget::Listing: {
        StringResponse res = Reply(req, http::status::ok);
        res.set(http::field::content_type, "text/html; charset=utf-8");
        return SendBody(std::move(res), target.listing, head);
      }
      case StaticTarget::File:
        return SendFile(req, target.file, head);
    }
  }

  void SendBody(StringResponse res, const std::string& body, bool head) {
    if (head) {
      // HEAD must report the length GET would send. Send leaves an empty_body answer alone, so
      // this value stays.
      res.content_length(body.size());
      return Send(http::response<http::empty_body>(std::move(res.base())));
    }
    res.body() = body;
    Send(std::move(res));
  }

  void SendFile(const Request& req, const std::filesystem::path& file, bool head) {
    FilePartBody::value_type body;
    FileVersion version;
    // The file can vanish or become unreadable after ResolveStatic found it; it is then treated as
    // missing.
    if (!OpenFile(file, body, version)) return RedirectIndex(req);
    const FileReply reply = ReplyForFile(req, version);
    StringResponse header = Reply(req, reply.status);
    header.set(http::field::content_type, ContentTypeFor(file));
    SetFileHeaders(header, version, reply);
    // A HEAD request, or a reply without a body, sends the headers alone; the opened file is
    // closed when body goes out of scope.
    if (head || !reply.HasBody()) return Send(http::response<http::empty_body>(std::move(header.base())));
    body.offset = reply.offset;
    body.length = reply.length;
    Send(http::response<FilePartBody>(std::move(header.base()), std::move(body)));
  }

  // The access log line of this request, given its status.
  std::function<std::string(int)> AccessLine() const {
    // Everything is captured by value, so the function outlives the session and the next request's
    // changes to path_ and method_.
    return [start = started_, peer = peer_, method = method_, path = path_](int status) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      return fmt::format("[HTTP] {} | {:3} | {:10.3f}ms | {:>15} | {:<7} \"{}\"\n", Time::Now().DateTimeText(), status,
                         ms, peer, method, path);
    };
  }

  template <class Body>
  void Send(http::response<Body> res) {
    // prepare_payload would overwrite the length set for a HEAD answer with that of the empty
    // body. A 204 must not carry a length at all.
    if constexpr (!std::is_same_v<Body, http::empty_body>) {
      if (res.result() != http::status::no_content) res.prepare_payload();
    }
    Out(AccessLine()(res.result_int()));
    // The write refers to the message until it ends, so the handler shares ownership of it.
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    stream_.expires_after(std::chrono::seconds(60));
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
      // need_eof is true when the answer must end the connection, as with keep_alive(false).
      // Otherwise the next read starts here, which keeps answers in the order of the requests.
      if (ec || sp->need_eof()) return self->Close();
      self->DoRead();
    });
  }

  void Send(StringResponse res, const char* method, const char* path) {
    method_ = method;
    path_ = path;
    started_ = Clock::now();
    Send(std::move(res));
  }

  void Close() {
    beast::error_code ec;
    // Shuts down only the sending side; the socket itself closes when the last handler lets go of
    // the session.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  WebService::Impl& svc_;
  ConnectionSlot slot_;  // handed on with the connection to a WebSocket client
  asio::ip::address peerAddress_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_, method_, path_, query_;
  Clock::time_point started_;
};

}  // namespace

void WebService::Impl::DoAccept() {
  // Each connection gets its own strand: several threads run io, yet the handlers of one
  // connection never overlap.
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // A failure such as running out of descriptors would repeat at once, so the next accept may
      // wait. With no pause the loop goes on directly.
      const auto pause = backoff.After(ec);
      if (pause.count() > 0) {
        acceptPause.expires_after(pause);
        return acceptPause.async_wait([this](beast::error_code e) {
          if (!e) DoAccept();
        });
      }
    } else {
      backoff.Accepted();
      Admit(std::move(socket));
    }
    DoAccept();
  });
}

// A connection over the caps is closed before anything is read from it.
void WebService::Impl::Admit(tcp::socket socket) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  // The peer may already be gone. Returning destroys the socket, which closes it.
  if (ec) return;
  ConnectionSlot slot = connections.Admit(remote.address());
  if (!slot) return;
  // Small messages must not wait for a delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  std::make_shared<HttpSession>(std::move(socket), remote.address(), std::move(slot), *this)->Start();
}

WebService::WebService(WebServiceOptions options, ClientManager& hub, TacitScreenRun tacitScreen)
    : impl_(std::make_unique<Impl>(std::move(options), hub, std::move(tacitScreen))) {}

WebService::~WebService() { Stop(); }

void WebService::Start() {
  Impl& s = *impl_;
  if (!s.threads.empty()) return;
  beast::error_code ec;
  OpenListener(s.acceptor, s.options.address, static_cast<unsigned short>(s.options.port), ec);
  if (ec) {
    QLOG_FATAL("HTTP服务错误",
               fmt::format("listen tcp {}: {}", ListenerName(s.options.address, s.options.port), ec.message()));
  }
  // Read back from the socket, because a configured port of 0 lets the system choose one.
  s.port = s.acceptor.local_endpoint().port();
  // Queued before the threads start: run() returns at once when the context has no work.
  s.DoAccept();
  for (int i = 0; i < std::max(1, s.options.ioThreads); ++i)
    s.threads.emplace_back([&s] {
      // An exception from a handler leaves run() without stopping the context, so stopped() tells
      // that case from a real Stop.
      KeepRunning("HTTP服务", [&] { s.io.run(); }, PauseThenCheck(std::chrono::milliseconds(100), [&] { return s.io.stopped(); }));
    });
}

int WebService::Port() const { return impl_->port; }

bool WebService::Responsive(std::chrono::milliseconds limit) {
  // Shared with the handler, which may run long after this call timed out and returned.
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  asio::post(impl_->io, [ran] { ran->set_value(); });
  // Blocks the caller for up to the limit, so it must not be called on an I/O thread. Before Start
  // nothing runs the handler and the answer is false.
  return done.wait_for(limit) == std::future_status::ready;
}

void WebService::Stop() {
  Impl& s = *impl_;
  if (s.threads.empty()) return;
  // The pool ends first: a run in progress finishes while io still exists, and tasks not yet begun
  // are dropped. This waits for that run, and the joins below mean Stop must not be called from
  // one of these threads.
  s.requests.stop();
  s.requests.join();
  s.io.stop();
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  beast::error_code ec;
  // No thread runs handlers any more, so the acceptor can be closed from here without a race.
  s.acceptor.close(ec);
  s.hub.DropAll();  // its clients' connections belong to this service's threads
}

}  // namespace qiv::web
