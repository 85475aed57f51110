// Roster data that several fields of a run need: the counts over AllPerson,
// the staff record of each ALLAPinfo entry and the per-group counts. Each is
// worked out on first use and kept for the rest of the run; the run holds the
// state lock throughout, so the roster cannot change under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "localcache/LocalCache.h"

namespace qiv::screen {

// Sort key of a time compared as its "YYYY-MM-DD hh:mm:ss" text in its own
// zone: whole seconds of its local civil time.
inline int64_t WholeSecondKey(const Time& t) { return t.Unix() + t.Offset(); }

class RosterIndex {
 public:
  explicit RosterIndex(const localcache::LocalCache& cache) : cache_(cache) {}

  // Counts over AllPerson (1 = checked in, vote power 1 = expected).
  struct Counts {
    int64_t total = 0, checked = 0, notChecked = 0;
    int64_t expectedAbsentNotStatus20 = 0, expectedAbsent = 0;
    int64_t nonVoting = 0, nonVotingChecked = 0, nonVotingAbsent = 0;
  };
  const Counts& AllPersonCounts();

  // What the walls and the group table read of each ALLAPinfo entry, in the
  // same order, packed so that several passes over a large roster stay cheap.
  struct InfoRow {
    const model::T_StaffInfo* staff;  // null without a staff record
    int32_t category;                 // index of its St_CategoryID in Categories(); -1 without a record
    int64_t checkState;
    bool reportAndVote;               // AP_ReportPower and AP_VotePower both 1
    int64_t checkInKey;               // WholeSecondKey of AP_CheckInTime
    std::string_view codeNum;
  };
  const std::vector<InfoRow>& InfoRows();
  // Which of the categories of InfoRows a people type admits (by index), so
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
  const std::unordered_map<std::string_view, GroupCount>& GroupCounts();

 private:
  const localcache::LocalCache& cache_;
  std::optional<Counts> counts_;
  std::optional<std::vector<InfoRow>> infoRows_;
  std::vector<std::string_view> categories_;  // distinct St_CategoryID of the rows
  std::optional<std::unordered_map<std::string_view, GroupCount>> groups_;
};

}  // namespace qiv::screen
