// The service manager's view of a station: READY once, then watchdog pings
// only while the dispatcher takes events. The test owns the notification
// socket (NOTIFY_SOCKET), as systemd would.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "DispatcherFixture.h"
#include "core/Supervisor.h"

namespace qiv::core::test {
namespace {

using namespace std::chrono_literals;
using qiv::test::kSlowdown;
using qiv::test::TempDir;
using qiv::test::WaitUntil;

// A datagram socket standing in for the service manager's.
class NotifySocket {
 public:
  explicit NotifySocket(std::chrono::microseconds watchdog) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir_ / "notify").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", std::to_string(watchdog.count()).c_str(), 1);
  }
  ~NotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::close(fd_);
  }
  // The next message, or empty when none came within the limit.
  std::string Next(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // Whether a message holding text arrives within the limit.
  bool Receives(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (Next(std::max(left, 1ms)).find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Drain() {
    while (!Next(0ms).empty()) {
    }
  }

 private:
  TempDir dir_;
  int fd_ = -1;
};

TEST_F(DispatcherTest, WatchdogPingsStopWhileTheDispatcherIsStuckAndComeBackAfter) {
  NotifySocket manager(200ms * kSlowdown);  // a ping every 100 ms
  Supervisor supervisor;
  supervisor.Ready({{"the dispatcher", [this](std::chrono::milliseconds limit) { return dispatcher.Responsive(limit); }}},
                   "serving");
  EXPECT_TRUE(manager.Receives("READY=1", 1s * kSlowdown));
  EXPECT_TRUE(manager.Receives("WATCHDOG=1", 1s * kSlowdown));
  EXPECT_TRUE(manager.Receives("WATCHDOG=1", 1s * kSlowdown));

  // A card read whose event cannot get the state lock: the dispatcher hangs on it.
  std::thread reader;
  {
    auto held = cache.Lock();
    reader = std::thread([this] { Door("aa7e"); });
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher.Responsive(1ms); }, 5s));
    std::this_thread::sleep_for(150ms * kSlowdown);  // a ping under way when the hang began is let through
    manager.Drain();
    EXPECT_FALSE(manager.Receives("WATCHDOG=1", 600ms * kSlowdown)) << "pinged while the dispatcher hung";
  }
  reader.join();
  EXPECT_TRUE(manager.Receives("WATCHDOG=1", 1s * kSlowdown)) << "no pings after the dispatcher came back";
  EXPECT_EQ(sender.sent, std::vector<std::string>{"in:A"});

  supervisor.Stopping();
  EXPECT_TRUE(manager.Receives("STOPPING=1", 1s * kSlowdown));
}

TEST(SupervisorTest, WithoutAServiceManagerNothingRuns) {
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  bool probed = false;
  Supervisor supervisor;
  supervisor.Ready({{"path", [&](std::chrono::milliseconds) { return probed = true; }}}, "serving");
  std::this_thread::sleep_for(50ms);
  supervisor.Stop();
  EXPECT_FALSE(probed);
}

}  // namespace
}  // namespace qiv::core::test
