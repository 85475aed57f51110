#include "screen/RosterIndex.h"

#include <algorithm>
#include <numeric>

namespace qiv::screen {

RosterLayout::Stamp RosterLayout::StampOf(const localcache::LocalCache& cache) {
  return {.generation = cache.RosterGeneration,
          .rosterSize = cache.ALLAPinfo.size(),
          .staffSize = cache.MStIDStaffInfo.size(),
          .rosterData = cache.ALLAPinfo.data()};
}

void RosterLayout::Refresh(const localcache::LocalCache& cache) {
  const Stamp stamp = StampOf(cache);
  if (stamp_ == stamp) return;
  entries_.clear();
  categories_.clear();
  groupIndex_.clear();
  std::map<std::string_view, int32_t, std::less<>> categoryIndex;
  const auto& roster = cache.ALLAPinfo;
  entries_.reserve(roster.size());
  for (const auto& p : roster) {
    auto it = cache.MStIDStaffInfo.find(p.AP_StaffID);
    if (it == cache.MStIDStaffInfo.end()) {
      entries_.push_back({.staff = nullptr, .category = -1, .group = -1});
      continue;
    }
    const model::T_StaffInfo& staff = it->second;
    auto [c, newCategory] = categoryIndex.emplace(staff.St_CategoryID, static_cast<int32_t>(categories_.size()));
    if (newCategory) categories_.push_back(staff.St_CategoryID);
    auto g = groupIndex_.emplace(staff.St_GroupID, static_cast<int32_t>(groupIndex_.size())).first;
    entries_.push_back({.staff = &staff, .category = c->second, .group = g->second});
  }
  byCodeNum_.resize(roster.size());
  std::iota(byCodeNum_.begin(), byCodeNum_.end(), 0u);
  std::stable_sort(byCodeNum_.begin(), byCodeNum_.end(),
                   [&](uint32_t a, uint32_t b) { return roster[a].AP_CodeNum < roster[b].AP_CodeNum; });
  stamp_ = stamp;
}

int32_t RosterLayout::GroupIndex(std::string_view groupId) const {
  auto it = groupIndex_.find(groupId);
  return it == groupIndex_.end() ? -1 : it->second;
}

const RosterIndex::Counts& RosterIndex::AllPersonCounts() {
  if (counts_) return *counts_;
  Counts c;
  c.total = static_cast<int64_t>(cache_.AllPerson.size());
  for (const auto& p : cache_.AllPerson) {
    if (!p) continue;
    const bool checked = p->AP_CheckState == 1;
    const bool voting = p->AP_VotePower == 1;
    c.checked += checked;
    c.notChecked += !checked;
    c.expectedAbsent += voting && !checked;
    c.expectedAbsentNotStatus20 += voting && !checked && p->AP_Status != "20";
    c.nonVoting += !voting;
    c.nonVotingChecked += !voting && checked;
    c.nonVotingAbsent += !voting && !checked;
  }
  return counts_.emplace(c);
}

const RosterLayout& RosterIndex::Layout() {
  if (!layoutRefreshed_) layout_.Refresh(cache_);
  layoutRefreshed_ = true;
  return layout_;
}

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

std::vector<bool> RosterIndex::PeopleTypeAdmits(std::string_view peopleType) {
  std::vector<bool> admits;
  for (const std::string& category : Layout().Categories())
    admits.push_back(peopleType.find(category) != std::string_view::npos);
  return admits;
}

int64_t RosterIndex::InfoChecked() {
  int64_t n = 0;
  for (const auto& row : LiveRows()) n += row.checkState == 1;
  return n;
}

RosterIndex::GroupCount RosterIndex::GroupCountOf(std::string_view groupId) {
  const RosterLayout& layout = Layout();
  if (!groups_) {
    std::vector<GroupCount> groups(layout.GroupCount());
    const auto& live = LiveRows();
    for (size_t i = 0; i < live.size(); ++i) {
      const int32_t g = layout.Entries()[i].group;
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
  return g < 0 ? GroupCount{} : (*groups_)[static_cast<size_t>(g)];
}

}  // namespace qiv::screen
