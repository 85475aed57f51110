/*
 * Builds the station's parts in stages and takes them down again. The web service starts before
 * the station exists, so its two callbacks go through atomics, watched_ and screens_, and give no
 * route or an empty object until those are set. StartServices must come before StartStation, which
 * needs the bound port. Both ExitSequence and the manager's EndProcess callback end in the private
 * EndProcess.
 */
#include "core/StationProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "common/Guard.h"
#include "common/Log.h"
#include "common/Out.h"
#include "core/FontChoice.h"
#include "core/VenueRoutes.h"

namespace qiv::core {
namespace {

constexpr const char* kLauncherName = "qiv-chromium";

web::WebServiceOptions WebOptions(const StationProcessOptions& o, web::OwnRoutes own) {
  web::WebServiceOptions w;
  w.port = o.httpPort;
  w.publicDir = o.workDir / "public";
  w.ownRoutes = std::move(own);
  return w;
}

[[noreturn]] void DefaultEnd(int status) {
  // SIGKILL runs no handlers or destructors; should kill return, _Exit turns kForcedEnd (-1) into
  // status 1, while 0 stays 0.
  if (status == kForcedEnd) ::kill(::getpid(), SIGKILL);
  std::_Exit(status == kForcedEnd ? 1 : status);
}

}  // namespace

std::filesystem::path DefaultBrowserLauncher() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // A program at /opt/station/app gives /opt/station/qiv-chromium; when the link can't be read,
  // the bare name is left.
  return ec ? std::filesystem::path(kLauncherName) : self.parent_path() / kLauncherName;
}

StationProcess::StationProcess(StationProcessOptions options)
    : options_(std::move(options)),
      web_(WebOptions(options_,
                      [this](std::string_view path) -> std::optional<web::OwnAnswer> {
                        if (!watched_) return std::nullopt;  // still starting
                        return VenueRoute(path, *health_, hall_.get());
                      }),
           manager_, [this](const localcache::AnyMap& parameters) {
        Station* s = screens_.load();
        return s ? s->Screens().TacitScreen(parameters) : localcache::AnyMap::object();
      }),
      launcher_(options_.workDir, options_.httpPort,
                options_.browserLauncher.empty() ? DefaultBrowserLauncher() : options_.browserLauncher) {
  options_.station.workDir = options_.workDir;
  Guard("init", [&] {
    Log::Default().UseEarlyFile(options_.workDir / "log.log");
    fontPath_ = ChooseFont(ListFontFiles());
    OutLine("=============");
  });
  manager_.EndProcess = [this](int status) { EndProcess(status); };
}

StationProcess::~StationProcess() {
  // The pings end first because their probes call into the station and the web service. The web
  // service stops before hall_ and health_, which its routes use, and the station last, since both
  // watch it.
  supervisor_.Stop();
  launcher_.KillBrowser();
  WaitForLaunch();
  web_.Stop();
  if (hall_) hall_->Stop();
  if (health_) health_->Stop();
  manager_.Stop();
  if (station_) station_->Stop();
}

void StationProcess::StartServices() {
  Guard("main", [&] {
    Log::Default().InitLog((options_.workDir / "log").string() + "/", "", "gb18030");
    QLOG_INFO("A walrus appears");
    manager_.Start();
    web_.Start();
    // With httpPort 0 the real port is known only after Start, so the launcher gets it here.
    launcher_.SetHttpPort(web_.Port());
    // Set last: if an earlier step throws, LaunchBigScreen does nothing.
    served_ = true;
  });
}

Station& StationProcess::StartStation(StationView& view) {
  StationOptions stationOptions = options_.station;
  stationOptions.SetSCongressStatus = [this](int64_t index) {
    launcher_.SetSCongressStatus(index);
  };
  station_ = std::make_unique<Station>(std::move(stationOptions), view, manager_);
  screens_ = station_.get();
  Guard("MainWindowControl", [&] { station_->Start(); });
  health_ = std::make_unique<StationHealth>(*station_, manager_, view);
  health_->Start();
  if (station_->StartupConfig().Other.ISServer) {
    hall_ = std::make_unique<HallWatch>(*health_, [s = station_.get()] { return s->Net().ClientHosts(); }, web_.Port());
    hall_->Start();
  }
  // Set only after health_ and hall_ are assigned, so a web thread that reads true finds both
  // pointers final.
  watched_ = true;
  supervisor_.Ready(EventPaths(), "serving on port " + std::to_string(web_.Port()));
  return *station_;
}

std::vector<Supervisor::EventPath> StationProcess::EventPaths() {
  Station& s = *station_;
  return {{"the dispatcher", [&s](std::chrono::milliseconds limit) { return s.Events().Responsive(limit); }},
          {"the door's event thread", [&s](std::chrono::milliseconds) { return s.Door().EventPathRunning(); }},
          {"the web service", [this](std::chrono::milliseconds limit) { return web_.Responsive(limit); }}};
}

void StationProcess::LaunchBigScreen() {
  std::lock_guard lock(launchMu_);
  // A finished thread stays joinable until WaitForLaunch joins it, so a second call before that
  // starts nothing.
  if (!served_ || launch_.joinable()) return;
  launch_ = std::thread([this] { launcher_.SMainWindowControl(); });
}

void StationProcess::WaitForLaunch() {
  std::lock_guard lock(launchMu_);
  // The id check keeps the launch thread from joining itself if the process is ended from there.
  if (launch_.joinable() && launch_.get_id() != std::this_thread::get_id()) launch_.join();
}

void StationProcess::ExitSequence() {
  Guard("closeChromeWindow", [&] {
    // Joins the pinging thread before the station settles, so no probe runs against a station that
    // is shutting down.
    supervisor_.Stopping();
    // No station exists yet when the exit comes before StartStation.
    if (station_) station_->SettleForExit(kExitSettle);
    EndProcess(kForcedEnd);
  });
}

void StationProcess::EndProcess(int status) {
  launcher_.KillBrowser();  // a browser being started now is ended too
  WaitForLaunch();
  if (options_.endProcess) return options_.endProcess(status);
  DefaultEnd(status);
}

}  // namespace qiv::core
