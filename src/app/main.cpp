// qiv-station: the check-in station program. Run it in its working directory
// (which holds Config.ini). Options:
//   --headless               run without windows (a kiosk gate, a test)
//   --start-meeting AGENDA   server role: start the meeting of that agenda at
//                            start-up (what the server window's "开始会议" does)
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/Config.h"
#include "common/Guard.h"
#include "common/Log.h"
#include "common/Out.h"
#include "core/Station.h"
#include "screen/ScreenPusher.h"

namespace {

struct Options {
  bool headless = false;
  std::string startMeeting;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      o.headless = true;
    } else if (std::strcmp(argv[i], "--start-meeting") == 0 && i + 1 < argc) {
      o.startMeeting = argv[++i];
    }
  }
  return o;
}

// Screen messages go nowhere until the display service is running.
class NoDisplayClients final : public qiv::screen::ScreenPusher {
 public:
  void ServerSendHTMLScreenDataChange(const qiv::localcache::AnyMap&, const std::string&) override {}
};

// The exit sequence: the browser first (none is started by the headless
// station), then this process, by force.
[[noreturn]] void ExitSequence() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(1);
}

int WaitForExitSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Signals are taken by sigwait on the main thread; every thread started later inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  qiv::Log& log = qiv::Log::Default();
  log.UseEarlyFile("log.log");
  log.InitLog("./log/", "", "gb18030");
  QLOG_INFO("A walrus appears");

  qiv::NullView view;
  NoDisplayClients displays;
  qiv::core::StationOptions stationOptions;
  stationOptions.workDir = std::filesystem::current_path();
  qiv::core::Station station(stationOptions, view, displays);
  station.Start();
  if (!options.startMeeting.empty()) station.StartMeeting(options.startMeeting);

  WaitForExitSignal();
  qiv::OutLine("正在执行自定义操作...");
  ExitSequence();
}
