// StationProcess: the station program's start-up and exit, shared by the
// headless and the windowed start. In order:
//   constructor      early log "log.log", font choice, "=============" (before the entry point)
//   StartServices    daily log, "A walrus appears", the WebSocket hub, the HTTP service (bound on return)
//   StartStation     the Station (screen messages through the hub), gate link hooked to the dispatcher,
//                    its health monitor and, on a server gate, the hall watch
//   LaunchBigScreen  the big-screen browser, on a task of its own
// Once the station runs, the service manager (if any) is told it is ready and,
// while its event paths answer, that it is alive.
// The windowed start builds its windows between StartServices and
// StartStation and hands its StationView to StartStation.
//
// ExitSequence ends the browser and then this process by force; every exit
// path of the program runs it. The destructor (tests) stops the components
// and joins their threads instead.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/StationView.h"
#include "core/BigScreenLauncher.h"
#include "core/HallWatch.h"
#include "core/Station.h"
#include "core/Supervisor.h"
#include "core/StationHealth.h"
#include "web/ClientManager.h"
#include "web/WebService.h"

namespace qiv::core {

// The exit sequence's end: the process kills itself.
inline constexpr int kForcedEnd = -1;

struct StationProcessOptions {
  std::filesystem::path workDir;  // Config.ini, log.log, log/, public/
  int httpPort = 9999;            // 0: any free port
  StationOptions station;         // its workDir is set from workDir
  // Started when CheckInDoor.ChromePath is empty; by default the launcher installed next to the program.
  std::filesystem::path browserLauncher;
  // Ends the process once the browser is gone: kForcedEnd (by force) or an
  // exit status ("CloseEXE" ends with 0). Tests replace it.
  std::function<void(int status)> endProcess;
};

// The browser launcher installed next to the running program.
std::filesystem::path DefaultBrowserLauncher();

class StationProcess {
 public:
  explicit StationProcess(StationProcessOptions options);
  ~StationProcess();
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  void StartServices();
  Station& StartStation(StationView& view);
  void LaunchBigScreen();
  // Lets the station settle (at most kExitSettle: check-ins received are
  // handled and written), kills the browser, then ends this process
  // (closeChromeWindow).
  void ExitSequence();
  static constexpr std::chrono::seconds kExitSettle{3};

  Station& GetStation() { return *station_; }
  StationHealth& Health() { return *health_; }
  web::ClientManager& Manager() { return manager_; }
  web::WebService& Web() { return web_; }
  BigScreenLauncher& Launcher() { return launcher_; }
  // The chosen user-interface font file; empty when none matched.
  const std::string& FontPath() const { return fontPath_; }
  // The user-interface scale setting.
  static constexpr double kScale = 0.5;

 private:
  void EndProcess(int status);
  std::vector<Supervisor::EventPath> EventPaths();
  void WaitForLaunch();

  StationProcessOptions options_;
  std::string fontPath_;
  web::ClientManager manager_;
  web::WebService web_;
  BigScreenLauncher launcher_;
  bool served_ = false;  // the web service listens (set before any launch)
  std::unique_ptr<Station> station_;
  Supervisor supervisor_;  // readiness and watchdog pings to the service manager
  std::atomic<Station*> screens_{nullptr};  // what the screen request runs on, once built
  std::unique_ptr<StationHealth> health_;
  std::unique_ptr<HallWatch> hall_;
  std::atomic<bool> watched_{false};  // health_ and hall_ are built
  std::mutex launchMu_;
  std::thread launch_;
};

}  // namespace qiv::core
