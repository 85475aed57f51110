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

const std::vector<const model::T_StaffInfo*>& RosterIndex::InfoStaff() {
  if (infoStaff_) return *infoStaff_;
  std::vector<const model::T_StaffInfo*> staff;
  staff.reserve(cache_.ALLAPinfo.size());
  const auto& byId = cache_.MStIDStaffInfo;
  for (const auto& p : cache_.ALLAPinfo) {
    auto it = byId.find(p.AP_StaffID);
    staff.push_back(it == byId.end() ? nullptr : &it->second);
  }
  return infoStaff_.emplace(std::move(staff));
}

int64_t RosterIndex::InfoChecked() {
  int64_t n = 0;
  for (const auto& p : cache_.ALLAPinfo) n += p.AP_CheckState == 1;
  return n;
}

const std::unordered_map<std::string_view, RosterIndex::GroupCount>& RosterIndex::GroupCounts() {
  if (groups_) return *groups_;
  std::unordered_map<std::string_view, GroupCount> groups;
  const auto& staff = InfoStaff();
  for (size_t i = 0; i < staff.size(); ++i) {
    if (staff[i] == nullptr) continue;
    const auto& p = cache_.ALLAPinfo[i];
    GroupCount& g = groups[staff[i]->St_GroupID];
    const bool checked = p.AP_CheckState == 1;
    ++g.should;
    g.checked += checked;
    g.arrivedWithPowers += checked && p.AP_ReportPower == 1 && p.AP_VotePower == 1;
  }
  return groups_.emplace(std::move(groups));
}

}  // namespace qiv::screen
