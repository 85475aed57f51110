// However qiv-station ends — killed, crashed, a fatal stop, its terminal
// closed, a stop request, "CloseEXE" — its browser ends with it, and a
// station started again in the same folder serves its port at once: nothing
// of the first run (a browser holding the listening socket) is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "NetNamespaces.h"
#include "StationProgram.h"
#include "WebClients.h"
#include "journal/PendingJournal.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kStartLimit = 60s;

fs::path WriteStub(const TempDir& dir) {
  const fs::path stub = dir.Write("browser", StubBrowserScript());
  fs::permissions(stub, fs::perms::owner_all, fs::perm_options::add);
  return stub;
}

struct ExitCase {
  const char* name;
  std::function<void(StationProgram&)> end;
};

void SendSignal(StationProgram& s, int sig) { s.Process().Signal(sig); }

TEST(StationExitTest, EveryEndTakesTheBrowserAlongAndARestartServesAtOnce) {
  const ExitCase cases[] = {
      {"SIGKILL", [](StationProgram& s) { SendSignal(s, SIGKILL); }},
      {"SIGSEGV", [](StationProgram& s) { SendSignal(s, SIGSEGV); }},
      {"SIGABRT", [](StationProgram& s) { SendSignal(s, SIGABRT); }},
      {"SIGHUP", [](StationProgram& s) { SendSignal(s, SIGHUP); }},
      {"SIGTERM", [](StationProgram& s) { SendSignal(s, SIGTERM); }},
      {"SIGINT", [](StationProgram& s) { SendSignal(s, SIGINT); }},
      {"CloseEXE",
       [](StationProgram& s) {
         WsTestClient control(s.HttpPort(), "userid=control");
         control.Send(R"({"ContentType":"CloseEXE"})");
         s.Process().WaitExit(20s);
       }},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir stubs;
    StationProgram station(WithBrowser(WriteStub(stubs).string()));
    station.Start();
    const std::optional<pid_t> browser = station.BrowserPid(kStartLimit);
    ASSERT_TRUE(browser) << station.Diagnostics();
    ASSERT_FALSE(station.BrowserArgs().empty());
    // The browser holds nothing of the station's: no socket, no file (what
    // the stub's shell and its sleep open for themselves closes soon).
    const std::set<std::string> standard{"0", "1", "2"};
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors(*browser) == standard; }, 2s, 10ms))
        << OpenDescriptors(*browser).size() << " descriptors held by the browser";

    c.end(station);
    EXPECT_TRUE(station.Process().WaitExit(20s)) << station.Diagnostics();
    EXPECT_TRUE(ProcessGone(*browser, kGoneLimit)) << "the browser outlived the station";
    EXPECT_TRUE(ComesBack(station, kGoneLimit));
  }
}

// A conference server that answers the agenda request with no JSON at all (a
// plain web server on its port) is a fatal stop; the browser goes too.
TEST(StationExitTest, AFatalStopTakesTheBrowserAlong) {
  NetNamespaces net({"gate"});
  ChildProcess conference({"python3", "-u", "-m", "http.server", "9800", "--bind", "127.0.0.1"},
                          {.workDir = {}, .prefix = net.Exec("gate")});
  ASSERT_TRUE(conference.WaitForOutput("Serving HTTP", kStartLimit)) << conference.Errors();
  TempDir stubs;
  StationConfig config = WithBrowser(WriteStub(stubs).string());
  config.serverIp = "127.0.0.1";
  StationProgram station(config);
  // A check-in an earlier run left undelivered: the station asks the
  // conference server for the current agenda a few seconds after the start.
  {
    journal::PendingJournal earlier(station.Dir() / journal::kFileName);
    earlier.Open();
    const uint8_t frame[] = {0x7E, 0x31, 0x00, 0x00, 0x01, 0x41, 0x00, 0x00};
    ASSERT_TRUE(earlier.Append(journal::JournalPeer::ConferenceServer, "co", "ag", frame).error.empty());
  }
  station.UseHttpPort(9999);
  station.Start({}, {.workDir = {}, .prefix = net.Exec("gate")});
  const std::optional<pid_t> browser = station.BrowserPid(kStartLimit);
  ASSERT_TRUE(browser) << station.Diagnostics();
  const std::optional<int> status = station.Process().WaitExit(kStartLimit);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << station.Diagnostics();
  EXPECT_NE(station.LogText().find("FATAL"), std::string::npos) << station.Diagnostics();
  EXPECT_TRUE(ProcessGone(*browser, kGoneLimit)) << "the browser outlived the station";
}

}  // namespace
}  // namespace qiv::test
