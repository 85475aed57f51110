// qiv-station --headless as a program on loopback: the big-screen launch,
// the exit sequence, "CloseEXE", serving IPv4 and IPv6, and a second station on a taken port.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "StationProgram.h"
#include "WebClients.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the station as a child process with a stub script in the browser's place and judges it from
// outside, by the browser's pid and arguments, the exit status, the output and the log. Where a
// launch should succeed, a test first waits for the browser's pid, because ending the station
// earlier would prove nothing about the browser. The helpers build the expected command line and
// tell a normal exit from a kill.
constexpr auto kStartLimit = 60s;

// The values go in unescaped and empty ones are kept: door "门 1&x=2" ends the address as "id=门
// 1&x=2" within a single argument, and an empty size gives "--window-size=", so there are six
// arguments in either case.
std::vector<std::string> SixArguments(int port, const std::string& door, const std::string& size,
                                      const std::string& position) {
  return {"--app=http://127.0.0.1:" + std::to_string(port) + "/screen/web/meetingview.html?id=" + door,
          "--start-fullscreen",
          "--force-device-scale-factor=1",
          "--high-dpi-support=1",
          "--window-size=" + size,
          "--window-position=" + position};
}

// The stub takes the given file name, so that it can also be found by name on a PATH. Running it
// needs the execute bit, which a freshly written file lacks; the add option leaves its other
// permissions alone.
fs::path WriteStub(const TempDir& dir, const std::string& name, bool exitAtOnce = false) {
  const fs::path stub = dir.Write(name, StubBrowserScript(exitAtOnce));
  fs::permissions(stub, fs::perms::owner_all, fs::perm_options::add);
  return stub;
}

// An empty status, meaning no exit was seen in time, counts as false. The exit code has a meaning
// only once WIFEXITED holds, hence the order of the tests.
bool ExitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A process ended by a signal has no exit code, so no status can satisfy both this and ExitedWith.
bool Killed(const std::optional<int>& status) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

// The three strings feed both the station's configuration and the expected arguments, so a row is
// input and result at once.
struct LaunchCase {
  const char* name;
  std::string door, size, position;
};

TEST(StationProgramTest, ChromePathGetsExactlyTheSixArguments) {
  for (const LaunchCase& c : {LaunchCase{"configured window", "door1", "1920,1080", "1920,0"},
                              LaunchCase{"empty window settings", "门 1&x=2", "", ""}}) {
    SCOPED_TRACE(c.name);
    TempDir stubs;
    StationConfig config = WithBrowser(WriteStub(stubs, "browser").string());
    config.doorName = c.door;
    config.windowSize = c.size;
    config.windowPosition = c.position;
    StationProgram station(config);
    station.Start();
    const std::optional<pid_t> pid = station.BrowserPid(kStartLimit);
    ASSERT_TRUE(pid) << station.Diagnostics();
    std::vector<std::string> args = station.BrowserArgs();
    // Stops the test here, because erasing the first element of an empty vector is undefined.
    ASSERT_FALSE(args.empty());
    args.erase(args.begin());  // the program's own name
    EXPECT_EQ(args, SixArguments(station.HttpPort(), c.door, c.size, c.position));
    // The pid file in the station's folder has to name the same process, followed by a newline.
    EXPECT_EQ(ReadFile(station.Dir() / "browser-pid"), std::to_string(*pid) + "\n");
    // The status hook's dump follows the launch.
    EXPECT_TRUE(station.Process().WaitForOutput("> 2\n0 ", 10s)) << station.Diagnostics();
  }
}

TEST(StationProgramTest, LauncherScriptRunsTheFirstBrowserOnPathWithItsOwnProfile) {
  struct Case {
    std::vector<std::string> installed;
    std::string expected;
  };
  // Each row adds a name that ranks above the previous winner: google-chrome is chosen only when
  // alone, chromium whenever it is there.
  for (const Case& c : {Case{{"google-chrome"}, "google-chrome"},
                        Case{{"chromium-browser", "google-chrome"}, "chromium-browser"},
                        Case{{"chromium", "chromium-browser", "google-chrome"}, "chromium"}}) {
    SCOPED_TRACE(c.expected);
    TempDir bin;
    for (const std::string& name : c.installed) WriteStub(bin, name);
    // PATH holds nothing but this folder, which keeps the host's own browsers out of the search.
    // Tools that scripts call by name must therefore be linked in.
    for (const char* tool : {"id", "sleep", "mv", "mkdir"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    StationProgram station(StationConfig{});
    station.Start({}, {.workDir = {}, .prefix = {"/usr/bin/env", "PATH=" + bin.path().string()}});
    const std::optional<pid_t> pid = station.BrowserPid(kStartLimit);
    ASSERT_TRUE(pid) << station.Diagnostics();
    std::vector<std::string> args = station.BrowserArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.front(), (bin / c.expected).string());
    std::vector<std::string> expected;
    // Chromium refuses to run as root with its sandbox on, so these two flags are expected for
    // root only. They stand first because the vectors are compared in order.
    if (::geteuid() == 0) expected = {"--no-sandbox", "--test-type"};
    for (const std::string& a :
         {"--user-data-dir=" + station.Dir().string() + "/chromium-profile", std::string("--no-first-run"),
          std::string("--no-default-browser-check")})
      expected.push_back(a);
    for (const std::string& a : SixArguments(station.HttpPort(), "door1", "1920,1080", "1920,0")) expected.push_back(a);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected);
    // The launcher replaced itself: the process the station keeps is the browser.
    EXPECT_EQ(ReadFile(station.Dir() / "browser-pid"), std::to_string(*pid) + "\n");
  }
}

TEST(StationProgramTest, BrowserThatCannotStartIsFatal) {
  struct Case {
    const char* name;
    std::string chromePath;
    std::vector<std::string> prefix;
    std::string logged;
  };
  // Declared outside the loop because the second row's PATH points to it; with the folder empty,
  // the search for each of the three names fails.
  TempDir emptyBin;
  for (const Case& c :
       {Case{"missing program", "/nonexistent/browser", {},
             "Firefox launch failed:fork/exec /nonexistent/browser: No such file or directory"},
        Case{"no browser on PATH", "", {"/usr/bin/env", "PATH=" + emptyBin.path().string()},
             "Firefox launch failed:none of chromium, chromium-browser, google-chrome is on PATH"}}) {
    SCOPED_TRACE(c.name);
    StationProgram station(WithBrowser(c.chromePath));
    station.Start({}, {.workDir = {}, .prefix = c.prefix});
    EXPECT_TRUE(ExitedWith(station.Process().WaitExit(kStartLimit), 1)) << station.Diagnostics();
    EXPECT_NE(station.LogText().find(c.logged), std::string::npos) << station.Diagnostics();
    // The failure has to be noticed before the station reports a started browser.
    EXPECT_EQ(station.Process().Output().find("Firefox started with PID"), std::string::npos);
  }
}

TEST(StationProgramTest, TerminationEndsTheBrowserThenTheStation) {
  // In the second round the stub exits at once, so the exit sequence has to work with a browser
  // that is already gone.
  for (const bool browserExitedAlready : {false, true}) {
    SCOPED_TRACE(browserExitedAlready ? "browser already exited" : "browser running");
    TempDir stubs;
    StationProgram station(WithBrowser(WriteStub(stubs, "browser", browserExitedAlready).string()));
    station.Start();
    const std::optional<pid_t> pid = station.BrowserPid(kStartLimit);
    ASSERT_TRUE(pid) << station.Diagnostics();
    ASSERT_FALSE(station.BrowserArgs().empty());
    station.Process().Signal(SIGTERM);
    // SIGTERM is sent but SIGKILL is expected in the status: the station catches the request,
    // prints the line checked next and then ends by a kill. Dying directly of SIGTERM would fail
    // here.
    EXPECT_TRUE(Killed(station.Process().WaitExit(20s))) << station.Diagnostics();
    EXPECT_TRUE(station.Process().WaitForOutput("正在执行自定义操作...\n", 1s));
    // A browser left running would still be sleeping here.
    EXPECT_TRUE(ProcessGone(*pid)) << "the browser outlived the station";
  }
}

TEST(StationProgramTest, CloseExeFromThisMachineEndsBrowserAndStationWithStatusZero) {
  TempDir stubs;
  StationProgram station(WithBrowser(WriteStub(stubs, "browser").string()));
  station.Start();
  const std::optional<pid_t> pid = station.BrowserPid(kStartLimit);
  ASSERT_TRUE(pid) << station.Diagnostics();
  WsTestClient control(station.HttpPort(), "userid=control");
  // Read before the send, so the measured time covers the station's whole pause; an exit sooner
  // than 1.9 s fails the test.
  const auto sent = std::chrono::steady_clock::now();
  control.Send(R"({"ContentType":"CloseEXE"})");
  EXPECT_TRUE(ExitedWith(station.Process().WaitExit(20s), 0)) << station.Diagnostics();
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 1900ms);
  EXPECT_TRUE(ProcessGone(*pid)) << "the browser outlived the station";
}

TEST(StationProgramTest, SecondStationOnATakenPortEnds) {
  TempDir stubs;
  const std::string browser = WriteStub(stubs, "browser").string();
  StationProgram first(WithBrowser(browser));
  first.Start();
  ASSERT_TRUE(first.BrowserPid(kStartLimit)) << first.Diagnostics();
  // Every interface, both address families.
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(HttpRequest(first.HttpPort(), "GET", "/hucb/hygl", {}, {}, host).status, 200);
  }
  StationProgram second(WithBrowser(browser));
  // The first station's port is known only once it runs, so the second one is configured after
  // that.
  second.UseHttpPort(first.HttpPort());
  second.Start();
  EXPECT_TRUE(ExitedWith(second.Process().WaitExit(kStartLimit), 1)) << second.Diagnostics();
  EXPECT_NE(second.LogText().find("HTTP服务错误listen tcp :" + std::to_string(first.HttpPort())),
            std::string::npos)
      << second.Diagnostics();
  // The failed start must leave the station that holds the port untouched.
  EXPECT_TRUE(first.Process().Running());
}

}  // namespace
}  // namespace qiv::test
