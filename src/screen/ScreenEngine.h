// The screen content runs: OnChangeProcess after a change of state (called by
// the dispatcher, which already holds the state lock, or by the attendee
// window) and TacitScreen on request of the meeting-view page. Both take the
// state lock (recursive) for the whole run and run on the caller's thread;
// the engine has no threads of its own and never waits on the UI thread.
// GetNowTimeCPCS asks the conference server for its time.
#pragma once

#include <filesystem>
#include <string_view>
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

  // Pushes every form of the current screen session status to CheckInDoor.DoorName.
  void OnChangeProcess();
  // The same for the default screen; parametermap's "id", when not null, must
  // be text. The result stays empty.
  localcache::AnyMap TacitScreen(const localcache::AnyMap& parametermap);
  // The conference server's current time (UTC); the zero time when its text
  // is unreadable. A failed request or undecodable answer is fatal.
  Time GetNowTimeCPCS();

 private:
  void RunEvents(const std::vector<model::TScreenformevent>& events, RunKind kind);
  void ProcessEvent(const model::TScreenformevent& event, RunKind kind, RosterIndex& roster);

  localcache::LocalCache& cache_;
  ScreenPusher& pusher_;
  std::filesystem::path workDir_;
  const Clock& clock_;
  ScreenEngineOptions options_;
  RosterLayout rosterLayout_;  // kept between runs; touched only under the state lock
};

// The time in a "YYYY-MM-DD hh:mm:ss" text, read as UTC; the zero time for
// any other text.
Time ServerTimeFromText(std::string_view text);

}  // namespace qiv::screen
