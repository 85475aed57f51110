#include "localcache/LocalCache.h"

#include <algorithm>

#include "common/Guard.h"

namespace qiv::localcache {

PersonRef LocalCache::GetAgendaPersonByCardNum(const std::string& cardNum) {
  return Guard("GetAgendaPersonByCardNum", [&]() -> PersonRef {
    std::lock_guard lock(mu);
    for (const auto& p : AllPerson)
      if (p && p->AP_StaffInfo.St_ViceCardNum == cardNum) return p;
    return nullptr;
  });
}

PersonRef LocalCache::GetAgendaPersonByID(const std::string& APID) {
  return Guard("GetAgendaPersonByID", [&]() -> PersonRef {
    std::lock_guard lock(mu);
    for (const auto& p : AllPerson)
      if (p && p->AP_ID == APID) return p;
    return nullptr;
  });
}

void LocalCache::UpdateStatisticsNumShow(StationView& view) {
  Guard("UpdateStatisticsNumShow", [&] {
    std::lock_guard lock(mu);
    int64_t should = 0, arrive = 0;
    for (const auto& p : AllPerson) {
      if (!p || p->AP_VotePower != 1) continue;
      ++should;
      if (p->AP_CheckState == 1) ++arrive;
    }
    ShouldNum = should;
    ArriveNum = arrive;
    NoArriveNum = should - arrive;
    CArriveNum = static_cast<int64_t>(CArrivePersonsID.size());
    view.ShowCounts(ShouldNum, ArriveNum, NoArriveNum, CArriveNum);
  });
}

void LocalCache::ContentReplacing() {
  std::lock_guard lock(mu);
  if (BeforeContentReplaced) BeforeContentReplaced();
}

std::shared_ptr<LocalCache> LocalCache::Snapshot() {
  std::lock_guard lock(mu);
  auto copy = std::make_shared<LocalCache>();
  static_cast<CacheState&>(*copy) = static_cast<const CacheState&>(*this);
  // The records are shared with the live roster: give the copy its own.
  std::unordered_map<const T_AgendaPerson*, PersonRef> copies;
  for (auto& p : copy->AllPerson) {
    if (!p) continue;
    auto own = std::make_shared<T_AgendaPerson>(*p);
    copies.emplace(p.get(), own);
    p = std::move(own);
  }
  for (PersonRef* ref : {&copy->CurrentPerson, &copy->Currentreportper}) {
    if (!*ref) continue;
    auto it = copies.find(ref->get());
    *ref = it != copies.end() ? it->second : std::make_shared<T_AgendaPerson>(**ref);
  }
  return copy;
}

void LocalCache::ReplaceRoster(std::vector<T_AgendaPerson> roster) {
  std::lock_guard lock(mu);
  ContentReplacing();
  std::vector<PersonRef> refs;
  refs.reserve(roster.size());
  for (const auto& p : roster) refs.push_back(std::make_shared<T_AgendaPerson>(p));
  ALLAPinfo = std::move(roster);
  AllPerson = std::move(refs);
  ++RosterGeneration;
}

void LocalCache::DisposeContent() {
  std::lock_guard lock(mu);
  ContentReplacing();
  MDDictionary.clear();
  MStIDStaffInfo.clear();
  MNations.clear();
  MGroups.clear();
  MIDStaffCategory.clear();
  AllSysSet.clear();
  Currentreportper.reset();
  SysSets.clear();
  AllScren.clear();
  AllScrenForm.clear();
  AllScreenFormEvent.clear();
  ALLAPinfo.clear();
  AllPerson.clear();
  Allperpiccontent.clear();
  MIDScren = {};
  LastCardTime = {};
  CurrentAgenda.Ag_Name.clear();
  ++RosterGeneration;
}

}  // namespace qiv::localcache
