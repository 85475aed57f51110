#include "core/Supervisor.h"

#include <systemd/sd-daemon.h>

#include <exception>

#include "common/Log.h"

namespace qiv::core {

Supervisor::~Supervisor() { Stop(); }

void Supervisor::Ready(std::vector<EventPath> paths, const std::string& status) {
  sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0 || pinger_.joinable()) return;
  paths_ = std::move(paths);
  pinger_ = std::thread([this, usec] { Run(std::chrono::microseconds(usec)); });
}

void Supervisor::Stopping() {
  sd_notify(0, "STOPPING=1");
  Stop();
}

void Supervisor::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (pinger_.joinable()) pinger_.join();
}

// Pings twice per watchdog interval; each path gets a quarter of it to answer,
// and a path that did not is asked again soon, so an event that holds the
// dispatcher for a while (an agenda load waits up to its request limit) is
// not taken for a hang.
void Supervisor::Run(std::chrono::microseconds interval) {
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(interval / 2);
  const auto limit = std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(interval / 4));
  std::string reported;
  std::unique_lock lock(mu_);
  while (!stop_) {
    lock.unlock();
    const std::string stalled = Stalled(limit);
    if (stalled.empty()) {
      sd_notify(0, "WATCHDOG=1");
      if (!reported.empty()) QLOG_INFO("watchdog: ", reported, " answers again");
    } else if (stalled != reported) {
      QLOG_ERROR("watchdog: ", stalled, " does not answer; the service manager is no longer told the station is alive");
    }
    reported = stalled;
    lock.lock();
    wake_.wait_for(lock, stalled.empty() ? period : period / 4, [&] { return stop_; });
  }
}

std::string Supervisor::Stalled(std::chrono::milliseconds limit) const {
  for (const EventPath& path : paths_) {
    try {
      if (path.answers && !path.answers(limit)) return path.name;
    } catch (const std::exception& e) {
      return path.name + " (" + e.what() + ")";
    }
  }
  return {};
}

}  // namespace qiv::core
