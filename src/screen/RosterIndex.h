// Roster data that several fields of a run need. Two parts:
//  - RosterLayout: what only a load changes (each ALLAPinfo entry's staff
//    record, category and group, and the entries in attendee-number order).
//    The engine keeps one between runs and it rebuilds itself when the
//    cache's RosterGeneration moves on, so a run on a large roster does not
//    search the staff map for every attendee.
//  - RosterIndex: one run's view, reading what a check-in changes (check
//    state, check-in time, powers, status) live from the cache, each part on
//    first use. The run holds the state lock throughout, so the roster cannot
//    change under it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localcache/LocalCache.h"

namespace qiv::screen {

// Sort key of a time compared as its "YYYY-MM-DD hh:mm:ss" text in its own
// zone: whole seconds of its local civil time.
inline int64_t WholeSecondKey(const Time& t) { return t.Unix() + t.Offset(); }

class RosterLayout {
 public:
  struct Entry {
    const model::T_StaffInfo* staff;  // null without a staff record
    int32_t category;                 // index into Categories(); -1 without a staff record
    int32_t group;                    // index of its St_GroupID; -1 without a staff record
  };

  // Rebuilds unless it was built from this very load of the roster.
  void Refresh(const localcache::CacheState& cache);

  // One entry per ALLAPinfo entry, in the same order.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Distinct St_CategoryID of the entries' staff records.
  const std::vector<std::string>& Categories() const { return categories_; }
  size_t GroupCount() const { return groupIndex_.size(); }
  // Index of a St_GroupID among the entries' groups; -1 when no entry is in it.
  int32_t GroupIndex(std::string_view groupId) const;
  // ALLAPinfo positions by AP_CodeNum ascending, ties in roster order.
  const std::vector<uint32_t>& ByCodeNum() const { return byCodeNum_; }

 private:
  // What identifies one load. The sizes and the address are checked as well
  // as the generation so that an edit made without a reload (which would
  // leave staff pointers dangling) still forces a rebuild.
  struct Stamp {
    uint64_t generation;
    size_t rosterSize, staffSize;
    const void* rosterData;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const localcache::CacheState& cache);
  void ResolveStaff(const localcache::CacheState& cache);
  void SortByCodeNum(const std::vector<model::T_AgendaPerson>& roster);

  std::optional<Stamp> stamp_;
  std::vector<Entry> entries_;
  std::vector<std::string> categories_;
  std::map<std::string, int32_t, std::less<>> groupIndex_;
  std::vector<uint32_t> byCodeNum_;
};

class RosterIndex {
 public:
  // layout is kept by the caller between runs.
  RosterIndex(const localcache::CacheState& cache, RosterLayout& layout) : cache_(cache), layout_(layout) {}
  // A run of its own, with a layout built for it alone.
  explicit RosterIndex(const localcache::CacheState& cache)
      : cache_(cache), own_(std::make_unique<RosterLayout>()), layout_(*own_) {}

  // Counts over AllPerson (1 = checked in, vote power 1 = expected).
  struct Counts {
    int64_t total = 0, checked = 0, notChecked = 0;
    int64_t expectedAbsentNotStatus20 = 0, expectedAbsent = 0;
    int64_t nonVoting = 0, nonVotingChecked = 0, nonVotingAbsent = 0;
  };
  const Counts& AllPersonCounts();

  // The layout, refreshed for this run's roster.
  const RosterLayout& Layout();

  // What the walls and the group table read live of each ALLAPinfo entry, in
  // the same order, packed so that several passes over a large roster stay cheap.
  struct LiveRow {
    int64_t checkState;
    int64_t checkInKey;  // WholeSecondKey of AP_CheckInTime
    bool reportAndVote;  // AP_ReportPower and AP_VotePower both 1
  };
  const std::vector<LiveRow>& LiveRows();

  // Which of the layout's categories a people type admits (by index), so
  // that a wall tests each attendee without reaching for its staff record.
  std::vector<bool> PeopleTypeAdmits(std::string_view peopleType);
  // ALLAPinfo entries with AP_CheckState 1.
  int64_t InfoChecked();

  // Members of a group (by St_GroupID) among the ALLAPinfo entries.
  struct GroupCount {
    int64_t should = 0;
    int64_t arrivedWithPowers = 0;  // checked in with report and vote power 1
    int64_t checked = 0;            // checked in
  };
  GroupCount GroupCountOf(std::string_view groupId);

 private:
  const localcache::CacheState& cache_;
  std::unique_ptr<RosterLayout> own_;
  RosterLayout& layout_;
  bool layoutRefreshed_ = false;
  std::optional<Counts> counts_;
  std::optional<std::vector<LiveRow>> liveRows_;
  std::optional<std::vector<GroupCount>> groups_;  // by group index
};

}  // namespace qiv::screen
