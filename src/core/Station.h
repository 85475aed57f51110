// Station: the composition root. Owns the state cache and every component of
// one station — conference server API, database, screen engine, door, gate
// link, session lifecycle and dispatcher — and wires them to each other.
// Several stations can live in one process (tests): nothing here is global.
#pragma once

#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/Config.h"
#include "common/StationView.h"
#include "common/Time.h"
#include "core/Dispatcher.h"
#include "core/RetryTimer.h"
#include "core/SavedSession.h"
#include "core/Session.h"
#include "core/StationMetrics.h"
#include "dal/AgendaPersonWriter.h"
#include "dal/ConferenceApi.h"
#include "dal/Database.h"
#include "door/QivCheckInDeviceController.h"
#include "gatelink/QivNetworkComController.h"
#include "localcache/LocalCache.h"
#include "screen/ScreenEngine.h"
#include "screen/ScreenPusher.h"

namespace qiv::core {

struct StationOptions {
  std::filesystem::path workDir;  // holds Config.ini; photos, logs and images live beside it
  gatelink::GateLinkPorts gatePorts;
  gatelink::GateLinkTimings gateTimings;
  int apiPort = dal::kConferenceApiPort;
  int databasePort = dal::kDatabasePort;
  std::string localIp;  // empty: the first address of the station's interfaces
  const Clock* clock = &Clock::System();
  std::function<void(int64_t index)> SetSCongressStatus;  // the big-screen status hook
};

class Station {
 public:
  // pusher receives the screen messages (the WebSocket hub).
  Station(StationOptions options, StationView& view, screen::ScreenPusher& pusher);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Hooks the gate link up to the dispatcher and starts it. A meeting this
  // station was in today is resumed (on a thread of its own): with the
  // conference server's answer when it still holds that agenda, else, when
  // the server cannot be reached, from the saved copy (the station is then
  // offline until the conference server's connection is up again).
  void Start();
  // Ends every thread of the station: the gate link's and the door's (no
  // event reaches the dispatcher afterwards), then the dispatcher's, the
  // screen worker and the database writer. Afterwards no thread of the
  // station runs.
  void Stop();

  // Before the process ends itself: waits, at most `limit`, until what the
  // gate link has received is handled and the database has been written
  // (a client gate counts a check-in delivered once this station's TCP
  // has acknowledged it).
  void SettleForExit(std::chrono::milliseconds limit);

  // Server role: "开始会议" on the selected agenda, and "退出会议".
  void StartMeeting(const std::string& agendaId);
  void LeaveMeeting();

  const QIVConfig& StartupConfig() const { return startup_; }
  localcache::LocalCache& Cache() { return cache_; }
  Dispatcher& Events() { return dispatcher_; }
  Session& Lifecycle() { return session_; }
  dal::ConferenceApi& Api() { return api_; }
  dal::Database& Db() { return db_; }
  screen::ScreenEngine& Screens() { return screen_; }
  gatelink::QivNetworkComController& Net() { return net_; }
  door::QivCheckInDeviceController& Door() { return door_; }
  StationMetrics& Metrics() { return metrics_; }
  // The server gate's database as the last write found it; none before any write.
  std::optional<bool> DatabaseUp() const;

  // Whether the meeting runs from the saved copy while the conference server cannot be reached.
  bool Offline() const { return offline_; }

 private:
  SessionHooks MakeSessionHooks();
  DispatcherHooks MakeDispatcherHooks();
  void OpenDoor();
  // The id of the agenda now applied.
  std::string NoteCurrentAgenda();
  void ProbeCurrentAgenda(uint64_t ticket);
  // The agenda answer to apply: the one a resume holds, else the server's.
  std::optional<dal::AgendaAnswer> FetchAgenda();
  void MarkSession(int64_t status, const std::string& agId, const std::string& serverIp);
  void Resume(SavedSession::Resumable saved);
  void ReplaySession(const SessionMark& mark);
  void GoOffline(const std::string& day);
  void WatchForServer(uint64_t ticket);
  bool WriteAgendaPerson(const model::T_AgendaPerson& p);

  // Screen messages on their way to the display, each timed from the card
  // read it is the first to show.
  class TimedPusher final : public screen::ScreenPusher {
   public:
    TimedPusher(screen::ScreenPusher& to, StationMetrics& metrics, const Clock& clock)
        : to_(to), metrics_(metrics), clock_(clock) {}
    void ServerSendHTMLScreenDataChange(const localcache::AnyMap& resultmap, const std::string& usersid) override;

   private:
    screen::ScreenPusher& to_;
    StationMetrics& metrics_;
    const Clock& clock_;
  };

  static constexpr std::chrono::seconds kJournalProbe{3};
  // Server role: attendee rows not yet in the database, kept across a restart.
  static constexpr const char* kDatabaseJournal = "database.journal";
  static constexpr std::chrono::seconds kDbRetry{2};
  static constexpr std::chrono::seconds kOnlineWatch{1};

  const StationOptions options_;
  StationView& view_;
  const QIVConfig startup_;  // the copy kept from start-up: role, addresses, scale
  StationMetrics metrics_;
  TimedPusher screenPush_;
  enum DatabaseState : int { kDbUnknown, kDbUp, kDbDown };
  std::atomic<int> databaseState_{kDbUnknown};
  localcache::LocalCache cache_;
  dal::ConferenceApi api_;
  dal::Database db_;
  dal::AgendaPersonWriter dbWriter_;  // server role: database writes off the dispatcher's thread
  screen::ScreenEngine screen_;
  door::QivCheckInDeviceController door_;
  gatelink::QivNetworkComController net_;
  Session session_;
  Dispatcher dispatcher_;
  // While an earlier run's check-ins wait for the current agenda: asks the
  // conference server for it every few seconds.
  RetryTimer journalProbe_;
  SavedSession saved_;
  std::mutex resumeMu_;
  std::optional<dal::AgendaAnswer> resumeAnswer_;  // guarded by resumeMu_
  std::atomic<bool> offline_{false};
  RetryTimer onlineWatch_;  // while offline: notices the conference server's connection
  std::thread resume_;
};

}  // namespace qiv::core
