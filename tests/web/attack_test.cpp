// The web service and the hub under attack from the LAN, on loopback with
// real sockets: connection floods, running out of descriptors, and clients
// that flood the hub. Whoever floods is refused, throttled or dropped; the
// big-screen client that reads normally keeps its connection and its screen
// messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "WebClients.h"
#include "common/Log.h"
#include "web/ClientManager.h"
#include "web/ConnectionLimits.h"
#include "web/WebService.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;
using localcache::AnyMap;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr const char* kTacit = "/vhwcapi/v1/web/api/service/congresscontrol/tacitScreen";
// 1 MiB. With their wrapping, fewer than 64 chats of 16 KiB or at most three FileRate objects of
// 256 KiB fit, so a short flood is enough to reach the bound.
constexpr size_t kHistoryBytes = 1u << 20;  // chat history, FileRate objects: far below a client's queue

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A connection succeeds as soon as the system has queued it for the service, so one over a cap
// still opens here and shows its refusal by being closed afterwards.
std::vector<std::unique_ptr<IdleConnection>> OpenIdle(int port, size_t n, const std::string& from) {
  std::vector<std::unique_ptr<IdleConnection>> out;
  for (size_t i = 0; i < n; ++i) out.push_back(std::make_unique<IdleConnection>(port, from));
  return out;
}

// Waits `settle`, then drops the connections the service has closed; how many it closed.
size_t DropClosed(std::vector<std::unique_ptr<IdleConnection>>& connections, std::chrono::milliseconds settle) {
  // The settling time is spent once for the whole set; the check of each connection then looks at
  // its present state without waiting.
  std::this_thread::sleep_for(settle);
  return std::erase_if(connections, [](const auto& c) { return c->ClosedWithin(0ms); });
}

TEST(ConnectionLimitsTest, CapsPerAddressAndInAllKeepRoomForThisMachine) {
  web::ConnectionLimits limits(web::ConnectionCaps{.total = 10, .perAddress = 3, .loopbackReserve = 4});
  const auto remote = [](int i) { return asio::ip::make_address("10.1.0." + std::to_string(i)); };
  const auto loopback = asio::ip::make_address("127.0.0.1");
  std::vector<web::ConnectionSlot> held;
  struct Step {
    const char* name;
    asio::ip::address from;
    bool admitted;
  };
  const std::vector<Step> steps = {
      {"first remote", remote(1), true},
      {"same address", remote(1), true},
      {"same address, at its cap", remote(1), true},
      {"over the address cap", remote(1), false},
      {"mapped IPv6 is the same address", asio::ip::make_address("::ffff:10.1.0.1"), false},
      {"other address", remote(2), true},
      {"", remote(2), true},
      {"remote share used up", remote(2), true},
      {"beyond the remote share", remote(3), false},
      {"this machine: the reserve", loopback, true},
      {"", loopback, true},
      {"", loopback, true},
      {"this machine at its address cap", loopback, false},
      {"another loopback address", asio::ip::make_address("127.0.0.2"), true},
      {"total reached", asio::ip::make_address("127.0.0.3"), false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + " " + s.from.to_string());
    web::ConnectionSlot slot = limits.Admit(s.from);
    EXPECT_EQ(static_cast<bool>(slot), s.admitted);
    // A slot occupies its place for as long as it lives, so the admitted ones are kept; the steps
    // build on each other and their order matters.
    if (slot) held.push_back(std::move(slot));
  }
  EXPECT_EQ(limits.Open(), 10u);
  held.erase(held.begin());  // a remote connection ends: its place is free again
  // Remote connections are down to 5 of 6, so a new address fits. The slot is a temporary and
  // gives its place back at the end of the statement.
  EXPECT_TRUE(limits.Admit(remote(3)));
  held.clear();
  EXPECT_EQ(limits.Open(), 0u);
}

TEST(ConnectionLimitsTest, ConnectionsTakeAtMostHalfTheDescriptors) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // Just the soft limit is lowered, so the process may raise it again afterwards. Half of 200
  // gives the total of 100 expected below, and 32 per address fits within that and stays.
  lowered.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const web::ConnectionCaps caps = web::FitToDescriptors({.total = 512, .perAddress = 32, .loopbackReserve = 16});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(caps.total, 100u);
  EXPECT_EQ(caps.perAddress, 32u);
}

class AttackTest : public ::testing::Test {
 protected:
  void Start(web::WebServiceOptions options = {}, web::HubLimits limits = {}) {
    // The old service holds a reference to the old hub, so it has to go before the hub is
    // replaced.
    web_.reset();
    hub_ = std::make_unique<web::ClientManager>(limits);
    // Replaced by a function that does nothing, so the hub cannot act on the test's own process
    // through it.
    hub_->EndProcess = [](int) {};
    hub_->Start();
    options.address = "0.0.0.0";  // every loopback address reaches it
    // Port 0 lets the system choose; tests ask Port() for the result.
    options.port = 0;
    // Stands in for the work behind a screen request: it counts the run and pushes a screen to
    // door1. The counter is atomic because the service may call this from a thread other than the
    // test's.
    web_ = std::make_unique<web::WebService>(options, *hub_, [this](const AnyMap&) {
      ++screenRuns_;
      hub_->ServerSendHTMLScreenDataChange(AnyMap{{"ScreenData", {{"run", screenRuns_.load()}}}}, "door1");
      return AnyMap::object();
    });
    web_->Start();
  }

  // The service stops before the hub it passes clients to. The null checks cover a test that ended
  // before Start and the first round of the flood test, which calls this before anything exists.
  void TearDown() override {
    if (web_) web_->Stop();
    if (hub_) hub_->Stop();
  }

  int Port() const { return web_->Port(); }
  bool RequestWorks(const std::string& from = "127.0.0.1") {
    try {
      // A refused connection is closed without an answer, which gives an empty status line and so
      // false. The connection is a temporary and closes once the line has been compared.
      return IdleConnection(Port(), from).StatusLine() == "HTTP/1.1 200 OK";
    } catch (const std::exception&) {
      return false;
    }
  }

  // Declared before web_ so that it is destroyed after it: the service refers to the hub.
  std::unique_ptr<web::ClientManager> hub_;
  std::unique_ptr<web::WebService> web_;
  std::atomic<int> screenRuns_{0};
};

TEST_F(AttackTest, ConnectionsOverTheCapsAreClosedAtOnceAndLoggedOncePerAddress) {
  web::WebServiceOptions options;
  options.connections = {.total = 16, .perAddress = 8, .loopbackReserve = 4, .logEvery = 60s};
  Start(options);
  Log::Capture log;
  auto flood = OpenIdle(Port(), 20, "127.0.0.2");
  // 20 connections against a cap of 8 per address leave 12 to be closed.
  EXPECT_EQ(DropClosed(flood, 1s), 12u) << "the connections over the address cap were not closed at once";
  EXPECT_EQ(DropClosed(flood, 200ms), 0u) << "admitted idle connections were closed";
  // The 12 refusals fall within one logEvery period of 60 s, so they share a single line.
  EXPECT_EQ(Occurrences(log.Text(), "HTTP connection from 127.0.0.2 refused"), 1u) << log.Text();

  auto more = OpenIdle(Port(), 8, "127.0.0.3");
  auto overTotal = OpenIdle(Port(), 8, "127.0.0.4");
  EXPECT_EQ(DropClosed(overTotal, 1s), 8u) << "the total cap was not kept";
  EXPECT_EQ(DropClosed(more, 0ms), 0u);
  EXPECT_FALSE(RequestWorks("127.0.0.5"));

  flood.clear();  // the idle connections go: their places are free again
  // The service learns of the closed connections in its own time, so the request is repeated until
  // a place is free.
  EXPECT_TRUE(WaitUntil([&] { return RequestWorks("127.0.0.5"); }, 5s, 50ms));
  auto again = OpenIdle(Port(), 7, "127.0.0.2");  // the request's own connection may not be gone yet
  EXPECT_EQ(DropClosed(again, 300ms), 0u);
}

// CPU time of this process (all threads), for telling a spinning loop from a waiting one.
std::chrono::milliseconds ProcessCpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return std::chrono::milliseconds(u.ru_utime.tv_sec * 1000 + u.ru_utime.tv_usec / 1000 + u.ru_stime.tv_sec * 1000 +
                                   u.ru_stime.tv_usec / 1000);
}

// The listing itself holds a descriptor open, which is counted too: with 20 in use the result is
// 21.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(AttackTest, AcceptWaitsWhileOutOfDescriptorsAndServesOnceTheyAreBack) {
  Start();
  // Client sockets made before the limit drops; connected after it, so the
  // service's accepts fail for want of descriptors.
  std::vector<int> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // The limit bounds descriptor numbers, not their count. If 0 to 19 are in use the limit becomes
  // 21 and number 20 is still free, so one accept may succeed, but not eight.
  lowered.rlim_cur = OpenDescriptors();
  Log::Capture log;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // A failing ASSERT leaves the test function early; the destructor restores the limit on that
  // path too, so later tests are not starved of descriptors.
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  sockaddr_in service{};
  service.sin_family = AF_INET;
  service.sin_port = htons(static_cast<uint16_t>(Port()));
  service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system completes these connections in the listen queue, so they succeed without an accept
  // and leave the service with work it cannot take on.
  for (int fd : clients) ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service), 0);

  const auto cpuBefore = ProcessCpu();
  // A loop that retries without pause would use close to 2000 ms of CPU time in these two seconds;
  // waiting between attempts stays far below 400 ms.
  std::this_thread::sleep_for(2s);
  const auto cpu = ProcessCpu() - cpuBefore;
  EXPECT_LT(cpu, 400ms) << "the accept loop spins while out of descriptors";
  // The accepts go on failing during the wait, so a single line also shows that repeated failures
  // are not logged each time.
  EXPECT_EQ(Occurrences(log.Text(), "HTTP accept: "), 1u) << log.Text();

  ::setrlimit(RLIMIT_NOFILE, &saved);
  for (int fd : clients) ::close(fd);
  // Polled because the service may still be pausing before its next accept; the request also needs
  // a descriptor in this process, so the limit had to be restored first.
  EXPECT_TRUE(WaitUntil([&] { return RequestWorks(); }, 5s, 50ms)) << "the service did not accept again";
}

// One round of the flood test: attack runs on the test's thread while screens are being pushed,
// and check looks at the hub and the count of screen runs once both have stopped.
struct Flood {
  const char* name;
  // Floods for about the given time from this machine; returns what the case checks.
  std::function<void(AttackTest& test, int port, Clock::time_point until)> attack;
  std::function<void(web::ClientManager& hub, int screenRuns)> check;
};

// Sends messages as fast as the service takes them until `until` (or until
// the service stops taking them for 5 s); the number sent.
int SendUntil(WsTestClient& c, Clock::time_point until, const std::function<std::string(int)>& message,
              const std::function<void()>& afterEach = {}) {
  int sent = 0;
  try {
    while (Clock::now() < until) {
      // A throttled connection can hold this call for up to 5 s before it throws, so a flood may
      // end that much after `until`.
      c.Send(message(sent++));
      if (afterEach) afterEach();
    }
  } catch (const std::exception&) {  // the service stopped reading: throttled
  }
  return sent;
}

TEST_F(AttackTest, FloodersAreThrottledOrDroppedNeverTheBigScreen) {
  const std::string chunk(16 * 1024, 'c');
  std::atomic<int> refreshAnswers{0};
  const std::vector<Flood> floods = {
      {"chat to the big screen, 16 KiB each",
       [&](AttackTest&, int port, Clock::time_point until) {
         WsTestClient lan(port, "roomid=1&userid=lan");
         SendUntil(lan, until, [&](int i) {
           return AnyMap{{"ContentType", "chat"}, {"Recipient", "door1"}, {"Content", std::to_string(i) + chunk}}.dump();
         });
       },
       [](web::ClientManager& hub, int) {
         EXPECT_LE(hub.ChatHistoryBytes(), kHistoryBytes);
         // Without this, a flood that never reached the history would pass the size check above.
         EXPECT_GT(hub.ChatHistorySize(), 0u);
       }},
      {"refresh, answers read",
       [&](AttackTest&, int port, Clock::time_point until) {
         WsTestClient lan(port, "roomid=1&userid=lan");
         const auto start = Clock::now();
         // The answers are read between the sends, so they do not pile up unread and their number
         // reflects how many requests the hub took.
         SendUntil(lan, until, [](int) { return std::string(R"({"ContentType":"refresh"})"); },
                   [&] {
                     while (lan.Read(1ms)) ++refreshAnswers;
                   });
         // Answers sent just before the end are still counted, and the elapsed time below includes
         // this extra reading.
         while (Clock::now() < until + 300ms)  // answers still on their way
           if (lan.Read(10ms)) ++refreshAnswers;
         const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
         const web::FloodRate rate = web::ClientLimits{}.reads;
         // A limiter of this kind admits its burst at once and then its rate: with a burst of 20
         // and 10 per second, 3.3 s would allow 20 + 33, and 5 more are tolerated for timing.
         EXPECT_LE(refreshAnswers, rate.burst + rate.perSecond * seconds + 5) << "refresh was not throttled";
       },
       [](web::ClientManager&, int) {}},
      {"screen requests",
       [&](AttackTest& t, int port, Clock::time_point until) {
         int refused = 0;
         // Status 429 is the service's refusal. Each request uses a new connection, so the limit
         // has to follow the address rather than the connection.
         while (Clock::now() < until)
           refused += HttpRequest(port, "POST", kTacit, R"({"id":"door1"})").status == 429 ? 1 : 0;
         EXPECT_GT(refused, 0);
         (void)t;
       },
       [](web::ClientManager&, int screenRuns) {
         const web::ScreenRequestLimits l;
         // The flood lasts about 3 s; counting 4 s and 2 extra runs leaves room for a late finish.
         EXPECT_LE(screenRuns, l.perAddress.burst + l.perAddress.perSecond * 4 + 2) << "screen requests were not throttled";
       }},
      {"FileRate, 256 KiB each",
       [&](AttackTest&, int port, Clock::time_point until) {
         WsTestClient lan(port, "roomid=1&userid=lan");
         const std::string big(256 * 1024, 'f');
         SendUntil(lan, until, [&](int i) { return AnyMap{{"ContentType", "FileRate"}, {"n", i}, {"data", big}}.dump(); });
       },
       [](web::ClientManager& hub, int) {
         // Something must have been stored, otherwise the bound on the bytes would hold for an
         // empty store.
         EXPECT_GT(hub.FileDataSize(), 0u);
         EXPECT_LE(hub.FileDataBytes(), kHistoryBytes);
       }},
  };
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    // Ends the previous round's service before the counter is reset, so no late request can add to
    // the new count. Each round then begins with a new hub and empty histories.
    TearDown();
    screenRuns_ = 0;
    Start();
    // At 6 ms a message the screen reads at most about 166 a second, so an unthrottled flood of
    // chat could outrun it.
    ScreenReader screen(Port(), "door1", 6ms);
    // Waits until the hub knows the screen. No other client has connected yet, so one id must be
    // this one, and the pushes that follow have a recipient.
    ASSERT_TRUE(WaitUntil([&] { return hub_->ClientIds().size() == 1; }, 5s, 10ms));
    std::atomic<bool> flooding{true};
    // The station keeps pushing screens meanwhile, as check-ins would make it.
    std::thread pusher([&] {
      for (int n = 0; flooding; ++n) {
        hub_->ServerSendHTMLScreenDataChange(AnyMap{{"ScreenData", {{"n", n}}}}, "door1");
        // About 20 screens a second, or some 60 during a flood of 3 s.
        std::this_thread::sleep_for(50ms);
      }
    });
    f.attack(*this, Port(), Clock::now() + 3s);
    flooding = false;
    // The pusher has to be finished before the last screen is sent, or one of its own could follow
    // and replace the number waited for.
    pusher.join();
    f.check(*hub_, screenRuns_);
    // The pusher's count stays far below 1000000, so this number can come from this push alone. It
    // is sent after the flood to show that the connection still delivers.
    hub_->ServerSendHTMLScreenDataChange(AnyMap{{"ScreenData", {{"n", 1000000}}}}, "door1");
    // A closed connection ends the wait early, and the two checks below then tell a dropped screen
    // from one that missed the message.
    EXPECT_TRUE(WaitUntil([&] { return screen.LastScreen() == 1000000 || screen.Closed(); }, 10s, 10ms));
    EXPECT_FALSE(screen.Closed()) << "the big screen was dropped";
    EXPECT_EQ(screen.LastScreen(), 1000000) << "the big screen missed the screen pushed after the flood";
  }
}

}  // namespace
}  // namespace qiv::test
