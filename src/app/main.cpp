// qiv-station: the check-in station program. Run it in its working directory
// (which holds Config.ini). Options:
//   --headless               run without windows (a kiosk gate, a test)
//   --start-meeting AGENDA   server role: start the meeting of that agenda at
//                            start-up (what the server window's "开始会议" does)
//   --http-port N            the web service's port (default 9999; 0: any free port)
#include <dlfcn.h>
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/Log.h"
#include "common/Out.h"
#include "common/StationView.h"
#include "core/StationProcess.h"
#include "ui/WindowsEntry.h"

namespace {

struct Options {
  bool headless = false;
  std::string startMeeting;
  int httpPort = 9999;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      o.headless = true;
    } else if (std::strcmp(argv[i], "--start-meeting") == 0 && i + 1 < argc) {
      o.startMeeting = argv[++i];
    } else if (std::strcmp(argv[i], "--http-port") == 0 && i + 1 < argc) {
      o.httpPort = std::atoi(argv[++i]);
    }
  }
  return o;
}

sigset_t ExitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // the terminal closed: end as on a stop request
  return set;
}

void WaitForExitSignal() {
  const sigset_t set = ExitSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

// The windows module beside the program (a build tree), else where the
// package puts it; null with the reason told when neither loads.
qiv::ui::WindowsEntry LoadWindows() {
  std::error_code ec;
  const auto programDir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  std::string reasons;
  for (const auto& dir : {programDir, programDir / "../lib/qiv-station"}) {
    if (void* module = dlopen((dir / qiv::ui::kWindowsModule).c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* entry = dlsym(module, qiv::ui::kWindowsEntry)) return reinterpret_cast<qiv::ui::WindowsEntry>(entry);
    }
    reasons += std::string("; ") + dlerror();
  }
  qiv::OutLine("qiv-station: cannot load the windows" + reasons + " (--headless runs without them)");
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  // Signals are taken by sigwait on the main thread; every thread started later inherits the mask.
  const sigset_t exitSignals = ExitSignals();
  pthread_sigmask(SIG_BLOCK, &exitSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  qiv::ui::WindowsEntry showWindows = nullptr;
  if (!options.headless && !(showWindows = LoadWindows())) return 1;

  qiv::NullView view;
  qiv::core::StationProcessOptions processOptions;
  processOptions.workDir = std::filesystem::current_path();
  processOptions.httpPort = options.httpPort;
  qiv::core::StationProcess process(std::move(processOptions));
  // A fatal stop ends the browser's whole process group before the station.
  qiv::Log::Default().SetFatalHook([&process](const std::string&) {
    process.Launcher().KillBrowser();
    std::_Exit(1);
  });
  process.StartServices();

  if (!options.headless) {
    // A signal ends the windowed station through the exit sequence too.
    std::thread([&process] {
      WaitForExitSignal();
      qiv::OutLine("正在执行自定义操作...");
      process.ExitSequence();
    }).detach();
    return showWindows(process, std::filesystem::current_path().c_str(), argc, argv);
  }
  qiv::core::Station& station = process.StartStation(view);
  if (!options.startMeeting.empty()) station.StartMeeting(options.startMeeting);
  process.LaunchBigScreen();

  WaitForExitSignal();
  qiv::OutLine("正在执行自定义操作...");
  process.ExitSequence();
}
