// LocalCache: the station's picture of the current congress session — the
// congress and agenda, the roster (two distinct copies), counters, the card
// repeat map, dictionaries and screen definitions.
//
// The contents (CacheState) are private to LocalCache and reached only
// through a Locked handle, which holds the state lock for as long as it
// lives: `auto s = cache.Lock(); s->AllPerson ...`. The lock is not
// recursive: a thread that holds it passes its handle (or the state) on, and
// asking for it again throws instead of deadlocking, so that a missed
// hand-on shows as an error line, not as a frozen station.
// Nobody waits for the network or the UI thread while holding a handle.
// A Snapshot is a frozen copy that needs no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/StationView.h"
#include "common/Time.h"
#include "localcache/DurableShows.h"
#include "model/Records.h"

namespace qiv::localcache {

using model::T_AgendaPerson;
using PersonRef = std::shared_ptr<T_AgendaPerson>;
using SessionStatus = int64_t;
using AnyMap = nlohmann::ordered_json;  // map of text -> any value

// The two roster copies of a load, made before the state lock is taken.
struct Roster {
  std::vector<T_AgendaPerson> ALLAPinfo;
  std::vector<PersonRef> AllPerson;  // separate copies of the same records, in the same order

  // AllPerson takes the records given; ALLAPinfo gets copies of them.
  static Roster Of(std::vector<PersonRef> people);
  static Roster Of(std::vector<T_AgendaPerson> records);
};

// The cache's contents, copyable as a whole (a screen run's frozen state).
struct CacheState {
  model::T_Congress CurrentCongress;
  model::T_Agenda CurrentAgenda;  // empty Ag_Name: no agenda loaded
  std::vector<PersonRef> AllPerson;
  std::vector<T_AgendaPerson> ALLAPinfo;
  std::vector<std::string> CArrivePersonsID;
  int64_t ShouldNum = 0;
  int64_t ArriveNum = 0;
  int64_t NoArriveNum = 0;
  int64_t CArriveNum = 0;
  PersonRef CurrentPerson;
  PersonRef Currentreportper;
  std::unordered_map<std::string, MonoTime> LastCardTime;  // monotonic: the 5-second rule is elapsed time
  SessionStatus CurrentScreenSessionStatus = 0;
  std::map<std::string, model::T_StaffInfo> MStIDStaffInfo;
  std::map<std::string, model::TDictionary> MDDictionary;
  std::map<std::string, model::TDicNation> MNations;
  std::map<std::string, model::TStaffgroup> MGroups;
  std::map<std::string, model::TStaffcategory> MIDStaffCategory;
  std::vector<model::TSysset> SysSets;
  std::map<std::string, model::TSysset> AllSysSet;
  std::vector<model::TScreen> AllScren;
  std::map<std::string, model::TScreen> MIDScren;
  std::vector<model::TScreenform> AllScrenForm;
  std::vector<model::TScreenformevent> AllScreenFormEvent;
  std::map<std::string, AnyMap> MScreenData;
  std::vector<AnyMap> Allperpiccontent;

  // Members for speech, topic and vote fields; this system never fills them.
  std::shared_ptr<model::TTopic> CurrentTopic;
  std::vector<std::shared_ptr<model::TTopic>> CurrentTopicChildTopic;
  int64_t IndexChildTopic = 0;
  int64_t IndexPageTopic = 0;
  int64_t FinishPerson = 0;
  int64_t PartFinishPerson = 0;
  int64_t NoPressPerson = 0;
  int64_t VoteCursorTimer = 0;
  int64_t CanChangePersonInCount = 0;
  int64_t CanChangePersonDueCount = 0;
  std::vector<std::shared_ptr<model::SpeakingPerson>> ApplySpeakPersons;
  std::vector<std::shared_ptr<model::SpeakingPerson>> SpeakingPersons;
  std::vector<PersonRef> SpeakedPersons;

  // Moves on whenever ALLAPinfo / AllPerson or the staff records are replaced
  // (ReplaceRoster, DisposeContent; the agenda load merges the staff map and
  // then replaces the roster under one lock), so that an index over them kept
  // between runs knows when to rebuild.
  uint64_t RosterGeneration = 0;

  // First attendee of AllPerson whose St_ViceCardNum equals cardNum byte for byte.
  PersonRef GetAgendaPersonByCardNum(const std::string& cardNum) const;
  // First attendee of AllPerson whose AP_ID equals APID.
  PersonRef GetAgendaPersonByID(const std::string& APID) const;
  // Recounts expected / arrived / absent / local and shows them through the view.
  void UpdateStatisticsNumShow(StationView& view);
  // The recount alone.
  void Recount();
  // The counts as they are, through the view.
  void ShowCounts(StationView& view) const { view.ShowCounts(ShouldNum, ArriveNum, NoArriveNum, CArriveNum); }
};

class LocalCache {
 public:
  // The state lock held together with access to the contents. Movable, not
  // copyable; a handle that was moved from or unlocked throws on use.
  class Locked {
   public:
    Locked(Locked&& other) noexcept : cache_(other.cache_), lock_(std::move(other.lock_)) {}
    Locked& operator=(Locked&& other) noexcept;
    ~Locked() { Release(); }

    CacheState* operator->() const { return &State(); }
    CacheState& operator*() const { return State(); }

    // Tells the screen worker that the contents are about to be replaced
    // (a load or dispose), so that its waiting runs keep the present state.
    void ContentReplacing();
    // Replaces both roster copies; roster then holds the previous ones, for
    // the caller to drop once the lock is released.
    void ReplaceRoster(Roster&& roster);
    void ReplaceRoster(std::vector<T_AgendaPerson> records) { ReplaceRoster(Roster::Of(std::move(records))); }
    // Clears the session content (congress, counters, local arrived list,
    // CurrentPerson and the screen status survive).
    void DisposeContent();
    // A deep copy of the contents (attendee records included; CurrentPerson
    // and Currentreportper point into the copy's roster where they can).
    std::shared_ptr<CacheState> Snapshot() const;
    // Releases the lock before the handle's end (say, before a remote call).
    void Unlock() {
      State();
      Release();
    }

   private:
    friend class LocalCache;
    Locked(LocalCache& cache, std::unique_lock<std::mutex> lock);
    void Release() noexcept;
    CacheState& State() const {
      if (!lock_.owns_lock()) throw std::logic_error("cache state used without the state lock");
      return cache_->state_;
    }

    LocalCache* cache_;
    std::unique_lock<std::mutex> lock_;
  };

  // Throws std::logic_error when this thread holds the lock already.
  Locked Lock();
  // None when another thread holds the lock; throws as Lock when this one does.
  std::optional<Locked> TryLock();
  // Locks for the copy only.
  std::shared_ptr<CacheState> Snapshot() { return Lock().Snapshot(); }

  // Called under the lock (with its handle) just before a load or dispose
  // replaces the roster, dictionaries or screen definitions, so that the
  // screen worker can keep the state its waiting runs were requested from.
  // Set by the screen engine.
  void SetBeforeContentReplaced(std::function<void(const Locked&)> hook) {
    std::lock_guard held(hookMu_);
    beforeContentReplaced_ = std::move(hook);
  }

  // Check-ins applied and not yet on disk; see DurableShows.
  DurableShows& Shows() { return shows_; }

 private:
  void RefuseReentry() const;

  std::mutex mu_;
  std::atomic<std::thread::id> holder_{};  // who holds mu_; only compared with the asking thread
  CacheState state_;
  std::mutex hookMu_;  // taken under mu_, so that the hook may be set by a thread that holds mu_ or not
  std::function<void(const Locked&)> beforeContentReplaced_;
  DurableShows shows_;
};

}  // namespace qiv::localcache
