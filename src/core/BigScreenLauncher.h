// BigScreenLauncher: opens the meeting-view page of the station's own web
// service full-screen in a browser on the big screen, keeps the browser's
// process for the exit sequence, and is the big-screen status hook of the
// session lifecycle (a diagnostic dump of the built-in scene description).
//
// SMainWindowControl runs on a task of its own at start-up; KillBrowser may
// be called from any thread.
#pragma once

#include <sys/types.h>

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

  // Starts the browser; a browser that cannot be started is fatal ("Firefox launch failed:").
  void SMainWindowControl();
  // Called by the session on every status change, and once after the launch.
  void SetSCongressStatus(int64_t Index);
  static std::string_view InitJson();
  static void SFromLoad(int64_t index);

  // The browser's process id; 0 before the launch.
  pid_t ChromeCmd() const;
  // Ends the browser and every process it started (they share its process
  // group); a browser that already exited is fine.
  void KillBrowser();

 private:
  const std::filesystem::path workDir_;
  const int httpPort_;
  const std::filesystem::path launcherScript_;
  mutable std::mutex mu_;
  pid_t chrome_ = 0;
};

// The dump of a scene description: "> 2", then one line per element and per
// map entry (three levels of maps deep) with its index or key, value and kind.
std::string SceneDump(std::string_view sceneJson);

}  // namespace qiv::core
