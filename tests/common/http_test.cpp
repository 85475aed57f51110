/*
 * Checks SendPostRequest against servers on loopback and compares both sides of the exchange: the
 * PostResult the caller gets and the requests a ScriptedHttpServer recorded. Where exact bytes on
 * the wire matter, RawAnswerServer sends a prepared string from its own thread instead. The tests
 * separate three outcomes: an HTTP answer leaves the error empty even with status 500, a refused
 * or failed request gives an error text, and a guarded failure gives an empty result plus a log
 * line.
 */
#include "common/Http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ScriptedHttpServer.h"
#include "TestSupport.h"

namespace qiv {
namespace {

using test::RecordedRequest;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

TEST(SendPostRequest, JsonBodyIsSentUnchangedWithItsContentType) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{200, R"({"ok":1})"}; });
  const std::string body = R"({"updatebatchobj":[{"perid":"甲1"}]})";
  // Text and byte-vector data must reach the server identically. The multi-byte character in the
  // body would show any re-encoding on the way.
  for (const PostData& data : {PostData(body), PostData(std::vector<unsigned char>(body.begin(), body.end()))}) {
    const PostResult r = SendPostRequest(server.Url("/p"), data, "application/json");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":1})");
    // The announced body leaves the JSON reader's read-ahead room: it is read in place, not copied.
    EXPECT_GE(r.body.capacity() - r.body.size(), kBodyReadAhead);
  }
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/p");
    EXPECT_EQ(req.contentType, "application/json");
    EXPECT_EQ(req.body, body);
  }
}

TEST(SendPostRequest, ErrorStatusIsNotAnError) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{500, "boom", "text/plain"}; });
  const PostResult r = SendPostRequest(server.Url("/x"), std::string("{}"), "application/json");
  EXPECT_EQ(r.error, "");
  // An empty error does not mean success, so callers have to look at the status themselves.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "boom");
}

TEST(SendPostRequest, RefusedDataIsNotSent) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{}; });
  struct Case {
    PostData data;
    std::string contentType, error;
  };
  // An unsupported content type is refused even with valid text. The other two rows share one
  // message because JSON takes a string or bytes, and neither a form map nor an empty PostData is
  // one.
  const std::vector<Case> cases = {
      {std::string("{}"), "text/plain", "不支持的 Content-Type: text/plain"},
      {std::map<std::string, std::string>{{"a", "b"}}, "application/json", "传入的 data 既不是字符串也不是字节切片"},
      {PostData{}, "application/json", "传入的 data 既不是字符串也不是字节切片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    const PostResult r = SendPostRequest(server.Url("/x"), c.data, c.contentType);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(SendPostRequest, FormIsEncodedWithSortedEscapedPairs) {
  ScriptedHttpServer server([](const RecordedRequest&) { return ScriptedResponse{}; });
  // The map iterates in key order, so a is sent before b although b is listed first. 中 becomes its
  // three UTF-8 bytes %E4%B8%AD, a space becomes +, and a real + becomes %2B so the two stay
  // apart.
  const std::map<std::string, std::string> form = {{"b", "x y"}, {"a", "中&=+"}, {"c~", "-_."}};
  const PostResult r = SendPostRequest(server.Url("/f"), form, "application/x-www-form-urlencoded");
  EXPECT_EQ(r.error, "");
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "a=%E4%B8%AD%26%3D%2B&b=x+y&c~=-_.");
  EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");
}

TEST(SendPostRequest, FormWithTextDataIsAGuardedFailure) {
  Log::Capture log;
  const PostResult r = SendPostRequest("http://127.0.0.1:1/", std::string("a=b"), "application/x-www-form-urlencoded");
  // The caller gets no error text here; the log line is the one trace of the failure.
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_NE(log.Text().find("SendPostRequest:"), std::string::npos);
}

TEST(SendPostRequest, UnreachableServerGivesRequestFailure) {
  const int port = test::FreeTcpPort();
  const PostResult r =
      SendPostRequest("http://127.0.0.1:" + std::to_string(port) + "/", std::string("{}"), "application/json");
  // rfind at position 0 is a starts-with test; the text after the prefix depends on the failure.
  EXPECT_EQ(r.error.rfind("请求失败: ", 0), 0u) << r.error;
  EXPECT_EQ(r.status, 0);
}

// A server that answers every connection with the given bytes and closes it:
// headers and bodies written by hand, also those no well-behaved server sends.
class RawAnswerServer {
 public:
  // The zeroed port lets the system pick a free one, which getsockname reads back. The thread
  // starts last, when the socket is listening and the members it uses are set.
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("raw answer server: cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket wakes the blocked accept4 with an error, which ends Serve.
  // The descriptor is closed after the join, so the thread cannot accept on a closed or reused
  // number.
  ~RawAnswerServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // Closing the connection is what marks the end of a body sent without a length. MSG_NOSIGNAL
  // keeps a client that hangs up early from ending the test process with SIGPIPE.
  void Serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char request[4096];
      (void)::recv(c, request, sizeof request, 0);  // the small request arrives in one piece on loopback
      (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(SendPostRequest, AnswerBodiesBeyondTheCapAreRefusedWhetherAnnouncedOrNot) {
  constexpr size_t kCap = 64 * 1024;
  // One body is a byte over the cap, 65537 bytes or 10001 in the chunk header's hexadecimal; the
  // other is exactly 65536 and must still be accepted.
  const std::string big(kCap + 1, 'x'), small(kCap, 'y');
  struct Case {
    const char* name;
    std::string answer;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"length announced", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, true},
      {"no length, ends with the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n" + big + "\r\n0\r\n\r\n", true},
      {"at the cap, no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + small, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawAnswerServer server(c.answer);
    PostLimits limits;
    limits.maxBody = kCap;
    const PostResult r = SendPostRequest(server.Url(), std::string("{}"), "application/json", limits);
    if (c.refused) {
      // A body over the cap is reported as an error, with no partial text handed out.
      EXPECT_EQ(r.error.rfind("读取响应体失败: ", 0), 0u) << r.error;
      EXPECT_TRUE(r.body.empty());
    } else {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.body, small);
    }
  }
}

}  // namespace
}  // namespace qiv
