#include "screen/RosterIndex.h"

namespace qiv::screen {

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

const std::vector<RosterIndex::InfoRow>& RosterIndex::InfoRows() {
  if (infoRows_) return *infoRows_;
  // One hashed pass over the staff map beats a tree search per attendee on large rosters.
  std::unordered_map<std::string_view, const model::T_StaffInfo*> staffById;
  staffById.reserve(cache_.MStIDStaffInfo.size());
  for (const auto& [id, staff] : cache_.MStIDStaffInfo) staffById.emplace(id, &staff);
  std::unordered_map<std::string_view, int32_t> categoryIndex;
  std::vector<InfoRow> rows;
  rows.reserve(cache_.ALLAPinfo.size());
  for (const auto& p : cache_.ALLAPinfo) {
    auto it = staffById.find(p.AP_StaffID);
    const model::T_StaffInfo* staff = it == staffById.end() ? nullptr : it->second;
    int32_t category = -1;
    if (staff != nullptr) {
      auto [c, added] = categoryIndex.emplace(staff->St_CategoryID, static_cast<int32_t>(categories_.size()));
      if (added) categories_.push_back(c->first);
      category = c->second;
    }
    rows.push_back({.staff = staff,
                    .category = category,
                    .checkState = p.AP_CheckState,
                    .reportAndVote = p.AP_ReportPower == 1 && p.AP_VotePower == 1,
                    .checkInKey = WholeSecondKey(p.AP_CheckInTime),
                    .codeNum = p.AP_CodeNum});
  }
  return infoRows_.emplace(std::move(rows));
}

std::vector<bool> RosterIndex::PeopleTypeAdmits(std::string_view peopleType) {
  InfoRows();
  std::vector<bool> admits;
  for (std::string_view category : categories_) admits.push_back(peopleType.find(category) != std::string_view::npos);
  return admits;
}

int64_t RosterIndex::InfoChecked() {
  int64_t n = 0;
  for (const auto& row : InfoRows()) n += row.checkState == 1;
  return n;
}

const std::unordered_map<std::string_view, RosterIndex::GroupCount>& RosterIndex::GroupCounts() {
  if (groups_) return *groups_;
  std::unordered_map<std::string_view, GroupCount> groups;
  for (const auto& row : InfoRows()) {
    if (row.staff == nullptr) continue;
    GroupCount& g = groups[row.staff->St_GroupID];
    const bool checked = row.checkState == 1;
    ++g.should;
    g.checked += checked;
    g.arrivedWithPowers += checked && row.reportAndVote;
  }
  return groups_.emplace(std::move(groups));
}

}  // namespace qiv::screen
