// The station's HTTP service on loopback: routes, CORS, the screen request,
// pages, static files (with the path-escape table), every interface of both
// address families, and a taken port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "WebClients.h"
#include "common/Log.h"
#include "web/ClientManager.h"
#include "web/Pages.h"
#include "web/WebService.h"

namespace qiv::test {
namespace {

using localcache::AnyMap;
namespace fs = std::filesystem;

// Sends HTTP requests to a service whose public folder has files to be served, with files that
// must stay hidden next to it. The fixture starts the hub before the service and replaces the
// screen by a callback that records its parameters, which Runs() hands to the tests. Unrouted
// requests and refused paths are answered by a redirect to /hucb/hygl, so in the tables a 302
// stands for "not served". The last two tests start further services on a taken port and expect a
// fatal stop.
constexpr const char* kTacit = "/vhwcapi/v1/web/api/service/congresscontrol/tacitScreen";
// Compared byte for byte, so the order of the keys counts. A failed request has status 200 too,
// which leaves the success field to tell the two apart.
constexpr const char* kFailed = R"({"message":"数据查询失败！","success":false})";
constexpr const char* kSucceeded = R"({"message":"数据查询成功！","success":true})";

class WebServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("public/resourse/moment.js", "// moment");
    dir_.Write("public/withindex/index.html", "<p>index</p>");
    dir_.Write("public/a b.txt", "spaced");
    // Lies next to the public folder, not in it. It contains the word "secret", as does the file
    // below, so a leak shows up as that word in an answer.
    dir_.Write("Config.ini", "[CheckInDoor]\nDoorName = secret\n");
    dir_.Write("outside/secret.txt", "secret");
    // Two links lead out of the public folder and one stays inside. The first two must be refused
    // and the third served: where the link ends decides, not that it is a link.
    fs::create_symlink(dir_ / "outside", dir_ / "public/out-link");
    fs::create_symlink(dir_ / "outside/secret.txt", dir_ / "public/secret-link");
    fs::create_symlink(dir_ / "public/resourse/moment.js", dir_ / "public/inside-link");
    // Opening a FIFO for reading normally blocks until a writer comes, so a request for it would
    // hang if it were treated like a plain file.
    ASSERT_EQ(::mkfifo((dir_ / "public/fifo").c_str(), 0644), 0);
    hub_.Start();
    web::WebServiceOptions options;
    options.address = "127.0.0.1";
    options.port = 0;
    options.publicDir = dir_ / "public";
    web_ = std::make_unique<web::WebService>(options, hub_,
        [this](const AnyMap& parameters) {
          // The callback may run on a thread of the service while the test reads the list.
          std::lock_guard lock(mu_);
          runs_.push_back(parameters);
          return AnyMap::object();
        });
    web_->Start();
  }

  void TearDown() override {
    // Stopped here, while the list and mutex used by the callback still exist: they are declared
    // after web_ and would be destroyed before it.
    web_->Stop();
    hub_.Stop();
  }

  // Sends no extra headers; tests that need some, or another host, call HttpRequest themselves.
  HttpAnswer Request(const std::string& method, const std::string& target, const std::string& body = {}) {
    return HttpRequest(web_->Port(), method, target, body);
  }

  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<AnyMap> Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }

  TempDir dir_;
  web::ClientManager hub_;
  std::unique_ptr<web::WebService> web_;
  std::mutex mu_;
  std::vector<AnyMap> runs_;
};

// Holds for requests without an Origin header. One from a foreign page gets no credentials header
// and would fail the last check.
void ExpectCors(const HttpAnswer& a) {
  EXPECT_EQ(a.Header("access-control-allow-origin"), "*");
  EXPECT_EQ(a.Header("access-control-allow-headers"),
            "Content-Type,AccessToken,X-CSRF-Token, Authorization, Token,X-Token,X-User-Id");
  EXPECT_EQ(a.Header("access-control-allow-methods"), "POST, GET, OPTIONS,DELETE,PUT");
  EXPECT_EQ(a.Header("access-control-expose-headers"),
            "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Content-Type");
  EXPECT_EQ(a.Header("access-control-allow-credentials"), "true");
}

struct RouteCase {
  const char* name;
  const char* method;
  std::string target;
  std::string body;
  int status;
  std::string answer;       // expected body (exact) unless empty
  std::string contentType;  // expected, unless empty
};

TEST_F(WebServiceTest, RoutesAnswerWithCorsHeaders) {
  const std::vector<RouteCase> cases = {
      {"preflight of the screen request", "OPTIONS", kTacit, "", 204, "", ""},
      {"preflight of any path", "OPTIONS", "/any/path", "", 204, "", ""},
      {"screen request, empty body", "POST", kTacit, "", 200, kFailed, "application/json; charset=utf-8"},
      {"screen request, not JSON", "POST", kTacit, "{id:", 200, kFailed, ""},
      {"screen request, not an object", "POST", kTacit, "[\"door1\"]", 200, kFailed, ""},
      {"screen request", "POST", kTacit, R"({"id":"door1"})", 200, kSucceeded, "application/json; charset=utf-8"},
      {"screen request, wrong method", "GET", kTacit, "", 302, "", ""},
      {"unrouted path", "GET", "/no/such/route", "", 302, "", ""},
      {"unrouted method on a static file", "POST", "/webs/resourse/moment.js", "", 302, "", ""},
      {"meeting view", "GET", "/screen/web/meetingview.html?id=door1", "", 200, std::string(web::MeetingViewPage()),
       "text/html;charset=utf-8"},
      {"meeting view by HEAD (GET only)", "HEAD", "/screen/web/meetingview.html", "", 302, "", ""},
      {"application shell", "GET", "/hucb/hygl", "", 200, std::string(web::ShellPage()), "text/html;charset=utf-8"},
      {"shell resources have no route", "GET", "/static/app.js", "", 302, "", ""},
      {"plain GET of the WebSocket route", "GET", "/vhwcapi/v1/websocket/ccuwebsocket?userid=door1", "", 404,
       "404 page not found", ""},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpAnswer a = Request(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    ExpectCors(a);
    if (!c.answer.empty()) {
      EXPECT_EQ(a.body, c.answer);
    }
    if (!c.contentType.empty()) {
      EXPECT_EQ(a.Header("content-type"), c.contentType);
    }
    // An empty answer in a row means "not compared", so the empty body of a preflight needs a
    // check of its own.
    if (c.status == 204) {
      EXPECT_TRUE(a.body.empty());
    }
    if (c.status == 302) {
      EXPECT_EQ(a.Header("location"), "/hucb/hygl");
    }
  }
  // Only the well-formed screen request ran the screen, with its parameters.
  const std::vector<AnyMap> runs = Runs();
  // Asserted because runs[0] needs an element. A larger count would mean that a preflight or a
  // malformed body had reached the screen.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].dump(), R"({"id":"door1"})");
}

TEST_F(WebServiceTest, CredentialsAreAllowedOnlyToTheStationsOwnOrigin) {
  const std::string own = "http://127.0.0.1:" + std::to_string(web_->Port());
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
    std::string allowOrigin;
    std::string allowCredentials;  // empty: no such header
  };
  const std::vector<Case> cases = {
      {"no page behind it (no Origin)", {}, "*", "true"},
      {"a page of another origin", {{"Origin", "http://attacker.example"}}, "*", ""},
      {"a page of another port", {{"Origin", "http://127.0.0.1:1"}}, "*", ""},
      {"the station's own page", {{"Origin", own}}, own, "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A browser checks the preflight and the real answer separately, so both must carry the same
    // verdict.
    for (const char* method : {"OPTIONS", "POST"}) {
      const HttpAnswer a = HttpRequest(web_->Port(), method, kTacit, R"({"id":"door1"})", c.headers);
      EXPECT_EQ(a.Header("access-control-allow-origin"), c.allowOrigin) << method;
      EXPECT_EQ(a.Header("access-control-allow-credentials"), c.allowCredentials) << method;
    }
  }
}

TEST_F(WebServiceTest, UnroutedPathLogsOneLine) {
  // Has to exist before the request, or the line would be missed.
  Log::Capture capture;
  EXPECT_EQ(Request("GET", "/nowhere").status, 302);
  const std::string text = capture.Text();
  size_t count = 0;
  for (size_t at = text.find(" page not found 404 try_files *** index.html"); at != std::string::npos;
       at = text.find(" page not found 404 try_files *** index.html", at + 1))
    ++count;
  // The search resumes one character after each hit, so every occurrence counts once; both a
  // missing and a doubled line fail.
  EXPECT_EQ(count, 1u) << text;
}

TEST_F(WebServiceTest, StaticFilesDirectoriesAndHead) {
  HttpAnswer a = Request("GET", "/webs/resourse/moment.js");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "// moment");
  EXPECT_EQ(a.Header("content-type"), "text/javascript; charset=utf-8");
  ExpectCors(a);

  a = Request("HEAD", "/webs/resourse/moment.js");
  EXPECT_EQ(a.status, 200);
  // "// moment" has 9 bytes: HEAD reports the length that GET would send, without the body.
  EXPECT_EQ(a.Header("content-length"), "9");
  EXPECT_TRUE(a.body.empty());

  a = Request("GET", "/webs/resourse/");
  EXPECT_EQ(a.status, 200);
  // A folder without index.html is answered with a listing; withindex, further down, gives its
  // index page instead.
  EXPECT_EQ(a.body, "<pre>\n<a href=\"moment.js\">moment.js</a>\n</pre>\n");

  a = Request("GET", "/webs/resourse");
  EXPECT_EQ(a.status, 301);
  // The slash matters for the listing's relative links: from /webs/resourse the link moment.js
  // would lead to /webs/moment.js.
  EXPECT_EQ(a.Header("location"), "/webs/resourse/");

  EXPECT_EQ(Request("GET", "/webs/withindex/").body, "<p>index</p>");
  EXPECT_EQ(Request("GET", "/webs/a%20b.txt").body, "spaced");
  EXPECT_EQ(Request("GET", "/webs/inside-link").body, "// moment");
}

// A video seeks by byte ranges; the browser keeps its copy by the validators.
TEST_F(WebServiceTest, StaticFilesAnswerRangesAndRevalidation) {
  std::string video(100000, '\0');
  // The period of 251 does not divide the usual block sizes, so a range read from a wrong offset
  // shows. The byte at 40000, for example, is 40000 % 251 = 91.
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<char>(i % 251);
  dir_.Write("public/upload/demo.mp4", video);
  const std::string path = "/webs/upload/demo.mp4";
  const HttpAnswer whole = Request("GET", path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, video);
  EXPECT_EQ(whole.Header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.Header("cache-control"), "public, max-age=300");
  const std::string etag = whole.Header("etag");
  // The conditional requests below send this tag back and would test nothing with an empty one.
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(whole.Header("last-modified").empty());

  HttpAnswer a = HttpRequest(web_->Port(), "GET", path, {}, {{"Range", "bytes=40000-"}});
  EXPECT_EQ(a.status, 206);
  // Both ends are inclusive: 40000 to 99999 makes 60000 bytes.
  EXPECT_EQ(a.Header("content-range"), "bytes 40000-99999/100000");
  EXPECT_EQ(a.body, video.substr(40000));
  ExpectCors(a);
  // A range without a start counts from the end: the last ten bytes, 99990 to 99999.
  a = HttpRequest(web_->Port(), "HEAD", path, {}, {{"Range", "bytes=-10"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.Header("content-length"), "10");
  EXPECT_TRUE(a.body.empty());
  // The last byte is number 99999, so this start is the first one out of range; the answer names
  // the size for the client to correct itself.
  a = HttpRequest(web_->Port(), "GET", path, {}, {{"Range", "bytes=100000-"}});
  EXPECT_EQ(a.status, 416);
  EXPECT_EQ(a.Header("content-range"), "bytes */100000");
  EXPECT_TRUE(a.body.empty());
  a = HttpRequest(web_->Port(), "GET", path, {}, {{"If-None-Match", etag}});
  EXPECT_EQ(a.status, 304);
  EXPECT_TRUE(a.body.empty());
  // HTTP dates carry whole seconds, so a file time with a fraction must not count as newer than
  // the date just handed out.
  a = HttpRequest(web_->Port(), "GET", path, {}, {{"If-Modified-Since", whole.Header("last-modified")}});
  EXPECT_EQ(a.status, 304);

  // The file is replaced: the old tag no longer matches, the range asked under it is dropped.
  dir_.Write("public/upload/demo.mp4", "new");
  a = HttpRequest(web_->Port(), "GET", path, {}, {{"Range", "bytes=40000-"}, {"If-Range", etag}, {"If-None-Match", etag}});
  // Had the range been applied, 40000 would lie beyond the 3 bytes of "new" and the answer would
  // be 416; had the old tag matched, 304.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "new");
}

TEST_F(WebServiceTest, PathsOutsideThePublicFolderAreRefused) {
  // The rows vary how a path leaves the folder: plain dots, encoded dots, and encoded slashes that
  // appear only after decoding. A second slash makes the rest an absolute path, which would
  // replace the folder when joined to it. The last rows are no escapes but a FIFO, a missing file,
  // a broken escape and a NUL, which would cut a C string short.
  const std::vector<std::string> refused = {
      "/webs/../Config.ini",
      "/webs/resourse/../../Config.ini",
      "/webs/%2e%2e/Config.ini",
      "/webs/%2E%2E%2FConfig.ini",
      "/webs/resourse/..%2f..%2fConfig.ini",
      "/webs/.%2e/outside/secret.txt",
      "/webs//etc/passwd",
      "/webs/%2fetc%2fpasswd",
      "/webs/out-link/secret.txt",
      "/webs/out-link/",
      "/webs/secret-link",
      "/webs/fifo",
      "/webs/missing.js",
      "/webs/bad%zzescape",
      "/webs/nul%00.js",
  };
  for (const std::string& target : refused) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      const HttpAnswer a = Request(method, target);
      // Forbidden and missing files get the same answer, so it does not reveal which paths exist.
      EXPECT_EQ(a.status, 302);
      EXPECT_EQ(a.Header("location"), "/hucb/hygl");
      EXPECT_EQ(a.body.find("secret"), std::string::npos);
      // Would show the content of /etc/passwd, as "secret" shows that of the two planted files.
      EXPECT_EQ(a.body.find("root:"), std::string::npos);
    }
  }
}

// Every interface is one dual-stack socket: IPv4 and IPv6 peers are served
// alike, IPv4 peers are logged by their IPv4 address, and the port of one
// family is taken for the other.
TEST(WebServiceAllInterfaces, ServesIPv4AndIPv6) {
  TempDir dir;
  dir.Write("public/a.txt", "a");
  web::ClientManager hub;
  hub.Start();
  web::WebServiceOptions options;
  // Unlike in the fixture, the address keeps its default, which is what this test is about.
  options.port = 0;
  options.publicDir = dir / "public";
  web::WebService web(options, hub, [](const AnyMap&) { return AnyMap::object(); });
  web.Start();
  {
    ::testing::internal::CaptureStdout();
    for (const char* host : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(host);
      const HttpAnswer a = HttpRequest(web.Port(), "GET", "/webs/a.txt", {}, {}, host);
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, "a");
    }
    WsTestClient v6(web.Port(), "userid=v6", {.host = "::1"});
    EXPECT_TRUE(WaitUntil([&] { return hub.ClientIds().size() == 1; }, std::chrono::seconds(5), std::chrono::milliseconds(10)));
    // Ends the redirection of stdout begun before the loop. The checks in between are EXPECTs,
    // which do not return early and so cannot leave stdout captured.
    const std::string log = ::testing::internal::GetCapturedStdout();
    // On a dual-stack socket an IPv4 peer appears as ::ffff:127.0.0.1. The space before the
    // address makes a log line in that form fail.
    EXPECT_NE(log.find(" 127.0.0.1 | GET"), std::string::npos) << log;
    EXPECT_NE(log.find(" ::1 | GET"), std::string::npos) << log;
  }
  // Makes a fatal stop throw FatalExit, which the test can catch, instead of ending the test
  // program.
  ScopedFatalThrow fatalThrows;
  Log::Capture capture;
  web::ClientManager otherHub;
  // The running service holds the port for both families, so each of these addresses has to clash
  // with it.
  for (const char* address : {"127.0.0.1", "::1", "::"}) {
    SCOPED_TRACE(address);
    options.address = address;
    options.port = web.Port();
    web::WebService second(options, otherHub, [](const AnyMap&) { return AnyMap::object(); });
    EXPECT_THROW(second.Start(), FatalExit);
  }
  EXPECT_NE(capture.Text().find("HTTP服务错误listen tcp :" + std::to_string(web.Port()) + ": "), std::string::npos)
      << capture.Text();
  web.Stop();
  hub.Stop();
}

TEST_F(WebServiceTest, ASecondServiceOnATakenPortIsFatal) {
  ScopedFatalThrow fatalThrows;
  Log::Capture capture;
  web::ClientManager otherHub;
  web::WebServiceOptions options;
  options.address = "127.0.0.1";
  // The number chosen at the start, not the 0 from the options, which would give the second
  // service a free port and no clash.
  options.port = web_->Port();
  web::WebService second(options, otherHub,
                         [](const AnyMap&) { return AnyMap::object(); });
  EXPECT_THROW(second.Start(), FatalExit);
  EXPECT_NE(capture.Text().find("HTTP服务错误listen tcp 127.0.0.1:" + std::to_string(web_->Port())),
            std::string::npos)
      << capture.Text();
  // The first one still serves.
  EXPECT_EQ(Request("GET", "/hucb/hygl").status, 200);
}

}  // namespace
}  // namespace qiv::test
