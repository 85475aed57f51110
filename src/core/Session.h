// Session: the congress session lifecycle of one station — idle (0), congress
// started (1), check-in running (2) — the layout each state shows, the door's
// opening and closing, and the clearing of the session content.
//
// On a client gate the operations run on the gate link's event thread inside
// the dispatcher (in event order, without the state lock); on a server gate on
// the operator's call thread. Each operation takes the state lock itself where
// it touches the cache (a caller that holds it passes its handle), and never
// holds it across the agenda load, the gate link's connection hooks or the
// big screen's status hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/Config.h"
#include "common/StationView.h"
#include "localcache/LocalCache.h"

namespace qiv::core {

// What the session drives in the rest of the station; the Station wires these.
struct SessionHooks {
  std::function<void(const std::string& agId)> GetAgenda;            // load the current agenda
  std::function<bool(int64_t contype)> StartTCP;                    // gate link direct connections
  std::function<void()> SendToServerGetCongressStatus;              // command 53
  std::function<void()> ClearPendingToServer;                       // gate link's unsent frames
  std::function<void()> OpenDoor;                                   // initialise, hook up and open the door
  std::function<void()> CloseDoor;
  std::function<void(int64_t index)> SetSCongressStatus;            // big-screen status hook
};

class Session {
 public:
  // startup: the settings copy taken at start-up (role, server and backup addresses).
  Session(localcache::LocalCache& cache, StationView& view, QIVConfig startup, SessionHooks hooks);

  void CongressStart(bool IsStart, const std::string& AgID, const std::string& ServerIP);
  void CheckInStart();
  void CheckInPause();
  void DisposeContent();
  void DisposeContent(localcache::LocalCache::Locked& state);
  void SetCongressStatus(int64_t Index);
  // Shows the layout last set again with the congress and agenda names of
  // now: an agenda load that succeeded only after the layout was set (a
  // retried load) brings the names the layout lacked.
  void RefreshLayoutNames();
  void OpenDevice();
  void CloseDevice();

  int64_t CrrentCongressStatus() const;
  // The layout last set (-1 before any): 2 while check-in runs.
  int64_t Layout() const;
  // The check-in start command sets the status directly.
  void SetCrrentCongressStatus(int64_t status);

 private:
  void CongressStop();
  // The layout of a congress status and its names, with the state lock held.
  void ShowCongressStatus(localcache::LocalCache::Locked& state, int64_t Index);

  localcache::LocalCache& cache_;
  StationView& view_;
  const QIVConfig startup_;
  SessionHooks hooks_;
  int64_t status_ = 0;  // guarded by the state lock
  // The layout last set (none yet); read without the state lock by the health checks.
  std::atomic<int64_t> layout_ = -1;
};

}  // namespace qiv::core
