// The screen content runs: change runs after a change of state, and the
// default run (TacitScreen) on request of the meeting-view page.
//
// Change runs belong to a screen worker thread of the engine's own, so a
// check-in never waits for one: OnChangeProcess only notes the request (the
// screen session status and the roster load it was made in) and returns.
// The worker computes each run under the state lock and pushes the messages
// after releasing it, once every check-in the state held is on disk: a read
// is applied before its journal record syncs, so its run is computed while
// the disk works (localcache::DurableShows). A run for a form bound to "0x02" first needs the
// conference server's time: the worker fetches it with the lock released
// (and computes the run again with it); a request that fails, times out or
// gets an undecodable answer is logged at error level and the run shows the
// station's clock instead.
//
// Each run shows the state of the moment it was requested: requests of the
// same status and roster load that wait together become one run (it shows
// the latest state of that load, and the counters of the latest request:
// counts that a conference server sent after it, without a push of their
// own, are not shown by a run that starts later); when a load or dispose is
// about to replace the session content while runs still wait (the meeting
// end and the congress stop request a run and dispose at once), the cache
// calls back and the waiting runs get a frozen copy of the state to work from.
//
// TacitScreen runs on the caller's thread under the state lock, pushing after
// releasing it. Neither kind waits for the UI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Time.h"
#include "localcache/LocalCache.h"
#include "screen/FieldRun.h"
#include "screen/ScreenPusher.h"

namespace qiv::screen {

// Only screens of this sort take part in the screen runs.
inline constexpr int64_t kBigScreenSortId = 5555;

struct ScreenEngineOptions {
  int serverTimePort = 9800;  // the conference server's HTTP API
};

class ScreenEngine {
 public:
  ScreenEngine(localcache::LocalCache& cache, ScreenPusher& pusher, std::filesystem::path workDir,
               const Clock& clock = Clock::System(), ScreenEngineOptions options = {});
  ~ScreenEngine();  // Stop()
  ScreenEngine(const ScreenEngine&) = delete;
  ScreenEngine& operator=(const ScreenEngine&) = delete;

  // Asks the worker to push every form of the current screen session status
  // to CheckInDoor.DoorName. Any thread; returns at once. The first form takes
  // the state lock for an instant; a caller that holds it passes its handle.
  void OnChangeProcess();
  void OnChangeProcess(const localcache::LocalCache::Locked& state);
  // Waits until every run requested so far has been pushed.
  void WaitIdle();
  // Ends the worker: a server-time request in flight is abandoned, runs still
  // waiting are dropped. Later requests are ignored.
  void Stop();

  // The same for the default screen; parametermap's "id", when not null, must
  // be text. The result stays empty.
  localcache::AnyMap TacitScreen(const localcache::AnyMap& parametermap);
  // The conference server's current time (UTC); the zero time when its text
  // is unreadable; none (after an error line) when the request fails or the
  // answer cannot be decoded.
  std::optional<Time> GetNowTimeCPCS();

 private:
  struct Request {
    localcache::SessionStatus status = 0;
    uint64_t roster = 0;                        // RosterGeneration when requested
    std::shared_ptr<localcache::CacheState> frozen;  // the state to use instead of the live cache
    int64_t ArriveNum = 0, NoArriveNum = 0;     // the counters when requested
  };
  // The counters of the request in the state for as long as it lives (the
  // state's own are put back); the caller holds the state lock or owns the copy.
  class RequestedCounts {
   public:
    RequestedCounts(localcache::CacheState& state, const Request& request);
    ~RequestedCounts();
    RequestedCounts(const RequestedCounts&) = delete;
    RequestedCounts& operator=(const RequestedCounts&) = delete;

   private:
    localcache::CacheState& state_;
    int64_t arrive_, absent_;
  };
  struct Message {
    localcache::AnyMap content;
    std::string screenId;
  };

  void WorkerLoop();
  void FreezeWaitingRuns(const localcache::LocalCache::Locked& state);
  void RunChange(Request& request);
  // One run's messages, computed from the state (locked by the caller if it is live).
  std::vector<Message> Compute(localcache::CacheState& cache, const localcache::AnyMap& query, RunKind kind,
                               RosterLayout& layout, const std::function<Time()>& serverTime);
  std::optional<Message> ProcessEvent(localcache::CacheState& cache, const model::TScreenformevent& event,
                                      RunKind kind, RosterIndex& roster, const std::function<Time()>& serverTime);
  // CheckInDoor.DoorName from the configuration.
  std::string Recipient() const;
  // Pushes in order (no lock held), each then recorded in MScreenData.
  void Push(std::vector<Message> messages, const std::string& recipient);

  localcache::LocalCache& cache_;
  ScreenPusher& pusher_;
  std::filesystem::path workDir_;
  const Clock& clock_;
  ScreenEngineOptions options_;
  RosterLayout rosterLayout_;  // kept between runs on the live cache; touched only under the state lock

  std::mutex qMu_;  // guards the members below; taken after the state lock, never before it
  std::condition_variable qCv_;
  std::deque<Request> waiting_;
  Request* running_ = nullptr;  // the run in progress (frozen too when the content is replaced)
  bool stopping_ = false;
  std::atomic<bool> abort_{false};  // ends a server-time request in flight at Stop()
  std::thread worker_;
};

// The time in a "YYYY-MM-DD hh:mm:ss" text, read as UTC; the zero time for
// any other text.
Time ServerTimeFromText(std::string_view text);

}  // namespace qiv::screen
