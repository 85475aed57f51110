/*
 * Derives per-attendee lookups and counts from the cached roster. RosterIndex refreshes the
 * longer-lived RosterLayout at most once, on first need, and keeps its own counts and live rows
 * after computing them. Layout entries and live rows both follow the order of ALLAPinfo, and that
 * shared position is how a group or category is joined with a check-in state. The roster must
 * therefore stay unchanged while a RosterIndex is in use.
 */
#include "screen/RosterIndex.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace qiv::screen {

RosterLayout::Stamp RosterLayout::StampOf(const localcache::CacheState& cache) {
  return {.generation = cache.RosterGeneration,
          .rosterSize = cache.ALLAPinfo.size(),
          .staffSize = cache.MStIDStaffInfo.size(),
          .rosterData = cache.ALLAPinfo.data()};
}

void RosterLayout::Refresh(const localcache::CacheState& cache) {
  const Stamp stamp = StampOf(cache);
  // stamp_ starts out empty and so equals no stamp, which makes the first call build.
  if (stamp_ == stamp) return;
  ResolveStaff(cache);
  SortByCodeNum(cache.ALLAPinfo);
  // Stored last, so if a rebuild throws, the old stamp remains and the next call tries again.
  stamp_ = stamp;
}

// The entries keep pointers into the cache's staff map, which must not lose those records while
// the entries are in use.
void RosterLayout::ResolveStaff(const localcache::CacheState& cache) {
  // One hashed pass over the staff map beats a tree search per attendee on
  // large rosters (the tree's nodes are large and scattered).
  std::unordered_map<std::string_view, const model::T_StaffInfo*> staffById;
  staffById.reserve(cache.MStIDStaffInfo.size());
  for (const auto& [id, staff] : cache.MStIDStaffInfo) staffById.emplace(id, &staff);
  entries_.clear();
  categories_.clear();
  groupIndex_.clear();
  std::unordered_map<std::string_view, int32_t> categoryIndex;
  entries_.reserve(cache.ALLAPinfo.size());
  for (const auto& p : cache.ALLAPinfo) {
    auto it = staffById.find(p.AP_StaffID);
    if (it == staffById.end()) {
      // The placeholder keeps entries_ aligned with ALLAPinfo; skipping the attendee would shift
      // everyone after it.
      entries_.push_back({.staff = nullptr, .category = -1, .group = -1});
      continue;
    }
    const model::T_StaffInfo& staff = *it->second;
    // Numbers are handed out in order of first appearance: categories X, Y, X get 0, 1, 0 and
    // categories_ holds X, Y. Groups are numbered the same way.
    auto [c, newCategory] = categoryIndex.emplace(staff.St_CategoryID, static_cast<int32_t>(categories_.size()));
    if (newCategory) categories_.push_back(staff.St_CategoryID);
    auto g = groupIndex_.try_emplace(staff.St_GroupID, static_cast<int32_t>(groupIndex_.size())).first;
    entries_.push_back({.staff = &staff, .category = c->second, .group = g->second});
  }
}

// Numbers are compared as text, so "10" sorts before "2".
void RosterLayout::SortByCodeNum(const std::vector<model::T_AgendaPerson>& roster) {
  // Sorted as compact (number, position) pairs: comparing in place would
  // reach into a large record for every comparison.
  std::vector<std::pair<std::string, uint32_t>> keyed;
  keyed.reserve(roster.size());
  for (size_t i = 0; i < roster.size(); ++i) keyed.emplace_back(roster[i].AP_CodeNum, static_cast<uint32_t>(i));
  std::sort(keyed.begin(), keyed.end());  // equal numbers keep roster order: positions break the tie
  byCodeNum_.clear();
  byCodeNum_.reserve(keyed.size());
  for (const auto& [codeNum, i] : keyed) byCodeNum_.push_back(i);
}

int32_t RosterLayout::GroupIndex(std::string_view groupId) const {
  auto it = groupIndex_.find(groupId);
  return it == groupIndex_.end() ? -1 : it->second;
}

// Computed once and kept, so later changes to AllPerson don't show in this object.
const RosterIndex::Counts& RosterIndex::AllPersonCounts() {
  if (counts_) return *counts_;
  Counts c;
  // Null slots are included in the total but skipped below, so checked plus notChecked can be less
  // than total.
  c.total = static_cast<int64_t>(cache_.AllPerson.size());
  for (const auto& p : cache_.AllPerson) {
    if (!p) continue;
    const bool checked = p->AP_CheckState == 1;
    const bool voting = p->AP_VotePower == 1;
    c.checked += checked;
    c.notChecked += !checked;
    c.expectedAbsent += voting && !checked;
    // An absent voter with status "20" adds to expectedAbsent but not to this count.
    c.expectedAbsentNotStatus20 += voting && !checked && p->AP_Status != "20";
    c.nonVoting += !voting;
    c.nonVotingChecked += !voting && checked;
    c.nonVotingAbsent += !voting && !checked;
  }
  return counts_.emplace(c);
}

// The flag saves even the stamp comparison on later calls.
const RosterLayout& RosterIndex::Layout() {
  if (!layoutRefreshed_) layout_.Refresh(cache_);
  layoutRefreshed_ = true;
  return layout_;
}

// Copies the values on first call; the returned reference lives as long as this object.
const std::vector<RosterIndex::LiveRow>& RosterIndex::LiveRows() {
  if (liveRows_) return *liveRows_;
  std::vector<LiveRow> rows;
  rows.reserve(cache_.ALLAPinfo.size());
  for (const auto& p : cache_.ALLAPinfo)
    rows.push_back({.checkState = p.AP_CheckState,
                    .checkInKey = WholeSecondKey(p.AP_CheckInTime),
                    .reportAndVote = p.AP_ReportPower == 1 && p.AP_VotePower == 1});
  return liveRows_.emplace(std::move(rows));
}

// The result is indexed by Entry::category, so a caller must rule out -1 first. An empty category
// id is found in any text and is thus admitted.
std::vector<bool> RosterIndex::PeopleTypeAdmits(std::string_view peopleType) {
  std::vector<bool> admits;
  for (const std::string& category : Layout().Categories())
    admits.push_back(peopleType.find(category) != std::string_view::npos);
  return admits;
}

// Counts ALLAPinfo entries, whereas AllPersonCounts reads the separate AllPerson list.
int64_t RosterIndex::InfoChecked() {
  int64_t n = 0;
  for (const auto& row : LiveRows()) n += row.checkState == 1;
  return n;
}

// The first call tallies every group in one pass, and later calls only look up the index.
RosterIndex::GroupCount RosterIndex::GroupCountOf(std::string_view groupId) {
  const RosterLayout& layout = Layout();
  if (!groups_) {
    std::vector<GroupCount> groups(layout.GroupCount());
    const auto& live = LiveRows();
    for (size_t i = 0; i < live.size(); ++i) {
      const int32_t g = layout.Entries()[i].group;
      // Attendees without a staff record belong to no group.
      if (g < 0) continue;
      const bool checked = live[i].checkState == 1;
      GroupCount& count = groups[static_cast<size_t>(g)];
      ++count.should;
      count.checked += checked;
      count.arrivedWithPowers += checked && live[i].reportAndVote;
    }
    groups_.emplace(std::move(groups));
  }
  const int32_t g = layout.GroupIndex(groupId);
  // A group that no attendee belongs to gives all zeros.
  return g < 0 ? GroupCount{} : (*groups_)[static_cast<size_t>(g)];
}

}  // namespace qiv::screen
