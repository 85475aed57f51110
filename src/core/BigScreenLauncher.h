// BigScreenLauncher: opens the meeting-view page of the station's own web
// service full-screen in a browser on the big screen, keeps the browser's
// process for the exit sequence, and is the big-screen status hook of the
// session lifecycle (a diagnostic dump of the built-in scene description).
//
// SMainWindowControl runs on a task of its own at start-up and stays on it
// until the browser has ended: the kernel ends the browser when that task
// ends, which it does with the station however the station ends (a kill, a
// crash, a fatal stop). KillBrowser may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Config.h"

namespace qiv::core {

// The page address and the six arguments the browser is started with.
std::string BigScreenAddress(const std::string& doorName, int httpPort);
std::vector<std::string> BigScreenArguments(const CheckInDoorConfig& door, int httpPort);

class BigScreenLauncher {
 public:
  // launcherScript: started instead of CheckInDoor.ChromePath when that is empty.
  BigScreenLauncher(std::filesystem::path workDir, int httpPort, std::filesystem::path launcherScript);
  // The port the page is served on, once the web service has bound it.
  void SetHttpPort(int port) { httpPort_ = port; }

  // Starts the browser, then waits until it has ended and reaps it; a
  // browser that cannot be started is fatal ("Firefox launch failed:").
  void SMainWindowControl();
  // Called by the session on every status change, and once after the launch.
  void SetSCongressStatus(int64_t Index);
  static std::string_view InitJson();
  static void SFromLoad(int64_t index);

  // The browser's process id; 0 before the launch and once it has ended.
  pid_t ChromeCmd() const;
  // Ends the browser and every process it started (they share its process
  // group) and waits, at most 2 s, until it is reaped; a browser that
  // already exited is fine. No browser is started afterwards.
  void KillBrowser();

 private:
  // Starts the browser (none once KillBrowser has run; pid stays 0); the
  // error of its start, or 0.
  int Spawn(const std::vector<std::string>& args, pid_t& pid);
  void WaitForExit(pid_t pid);

  const std::filesystem::path workDir_;
  std::atomic<int> httpPort_;
  const std::filesystem::path launcherScript_;
  mutable std::mutex mu_;
  std::condition_variable reaped_;
  pid_t chrome_ = 0;      // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
};

// The dump of a scene description: "> 2", then one line per element and per
// map entry (three levels of maps deep) with its index or key, value and kind.
std::string SceneDump(std::string_view sceneJson);

}  // namespace qiv::core
