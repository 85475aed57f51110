// Supervisor: tells the service manager (systemd, through NOTIFY_SOCKET) that
// the station is ready, and keeps telling its watchdog that it is alive only
// while every event path answers: a station whose dispatcher, door or web
// service hangs stops the pings, and the service manager restarts it.
//
// Without NOTIFY_SOCKET (or WATCHDOG_USEC) nothing is sent and no thread runs.
// The pinging thread is its own; Stop (or the destructor) ends it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qiv::core {

class Supervisor {
 public:
  // Answers whether an event path took a no-op within the limit.
  using Probe = std::function<bool(std::chrono::milliseconds limit)>;
  struct EventPath {
    std::string name;
    Probe answers;
  };

  Supervisor() = default;
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // READY=1 with a status text; starts the watchdog pings over these paths
  // when the service manager asked for them.
  void Ready(std::vector<EventPath> paths, const std::string& status);
  // STOPPING=1; ends the pings.
  void Stopping();
  void Stop();

 private:
  void Run(std::chrono::microseconds interval);
  // The first path that does not answer within the limit; empty when all do.
  std::string Stalled(std::chrono::milliseconds limit) const;

  std::vector<EventPath> paths_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mu_
  std::thread pinger_;
};

}  // namespace qiv::core
