// StationHealth: how one station is doing, for the venue's technician — the
// /healthz answer, the /metrics text and the window's status line.
//
// Links, door, queue depths and counters are read from atomics (or the
// links' own flags) whenever asked; the agenda's names and the counts come
// from the state cache, which the monitor thread copies every
// kMonitorPeriod only when the state lock is free at that instant, so that
// no check-in ever waits for a health request. The monitor also tells the
// view when the status line changes. Start/Stop own that thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/StationView.h"
#include "common/Time.h"
#include "core/RetryTimer.h"
#include "door/QivCheckInDeviceController.h"

namespace qiv::web {
class ClientManager;
}

namespace qiv::core {

class Station;

enum class LinkState { Unused, Up, Down };
enum class Overall { Ok, Degraded, Down };

// What the overall state is made of.
struct HealthInputs {
  door::DoorState door = door::DoorState::Closed;
  LinkState conferenceServer = LinkState::Down;
  LinkState serverGate = LinkState::Unused;
  LinkState database = LinkState::Unused;
  std::chrono::nanoseconds oldestPending{0};  // age of the oldest undelivered check-in; 0: none
  bool canPush = true;                        // the WebSocket hub delivers screen messages
};

// Check-ins waiting longer than this make a station degraded.
inline constexpr std::chrono::seconds kPendingTooLong{30};

// Down: the door closed by a fault, or no screen message can be pushed.
// Degraded: a link in use is down, or a check-in has waited too long.
Overall OverallOf(const HealthInputs& in);
const char* Text(Overall o);
const char* Text(LinkState l);
const char* Text(door::DoorState d);

struct HealthReport {
  HealthInputs inputs;
  Overall overall = Overall::Ok;
  bool isServer = false;
  size_t pending = 0;
  std::string doorName;
  std::string agendaId, agendaName, agendaStatus;  // status: "none", "loaded", "checking_in"
  std::array<int64_t, 4> counts{};                // expected, arrived, absent, checked in here
  uint64_t checkIns = 0, checkOuts = 0;
  std::optional<Time> lastRead;
  std::pair<int64_t, int64_t> conferenceCounts{-1, -1};  // arrived, absent as last pushed; -1: none yet
  std::vector<std::string> clientGates;                  // server gate: hosts connected now
  int64_t uptimeSeconds = 0;
};

class StationHealth {
 public:
  static constexpr std::chrono::milliseconds kMonitorPeriod{250};
  static constexpr const char* kVersion = QIV_VERSION;

  StationHealth(Station& station, web::ClientManager& hub, StationView& view);
  ~StationHealth();  // Stop()
  StationHealth(const StationHealth&) = delete;
  StationHealth& operator=(const StationHealth&) = delete;

  void Start();
  void Stop();

  HealthReport Report();
  // The /healthz object (no password or key ever appears in it).
  static nlohmann::ordered_json Json(const HealthReport& r);
  // 200 for ok and degraded, 503 for down.
  static int HttpStatus(const HealthReport& r) { return r.overall == Overall::Down ? 503 : 200; }
  std::string MetricsText();

 private:
  struct Copied {  // from the state cache, as last seen free
    std::string agendaId, agendaName, agendaStatus = "none";
    std::array<int64_t, 4> counts{};
  };
  void Tick();
  void CopyFromCache();
  static StatusLine LineOf(const HealthReport& r);

  Station& station_;
  web::ClientManager& hub_;
  StationView& view_;
  const std::string doorName_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  std::mutex copiedMu_;
  Copied copied_;

  std::optional<StatusLine> shown_;  // the monitor's
  RetryTimer monitor_;               // last: its thread uses the members above
};

}  // namespace qiv::core
