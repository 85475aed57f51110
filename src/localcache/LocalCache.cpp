#include "localcache/LocalCache.h"

#include <algorithm>

#include "common/Guard.h"

namespace qiv::localcache {

PersonRef CacheState::GetAgendaPersonByCardNum(const std::string& cardNum) const {
  return Guard("GetAgendaPersonByCardNum", [&]() -> PersonRef {
    for (const auto& p : AllPerson)
      if (p && p->AP_StaffInfo->St_ViceCardNum == cardNum) return p;
    return nullptr;
  });
}

PersonRef CacheState::GetAgendaPersonByID(const std::string& APID) const {
  return Guard("GetAgendaPersonByID", [&]() -> PersonRef {
    for (const auto& p : AllPerson)
      if (p && p->AP_ID == APID) return p;
    return nullptr;
  });
}

void CacheState::UpdateStatisticsNumShow(StationView& view) {
  Guard("UpdateStatisticsNumShow", [&] {
    Recount();
    ShowCounts(view);
  });
}

void CacheState::Recount() {
  int64_t should = 0, arrive = 0;
  for (const auto& p : AllPerson) {
    // Attendees without a vote power of 1 count nowhere here: powers 1, 1, 0 with check states 1,
    // 0, 1 give should 2, arrive 1, absent 1.
    if (!p || p->AP_VotePower != 1) continue;
    ++should;
    if (p->AP_CheckState == 1) ++arrive;
  }
  ShouldNum = should;
  ArriveNum = arrive;
  NoArriveNum = should - arrive;
  CArriveNum = static_cast<int64_t>(CArrivePersonsID.size());
}

void LocalCache::RefuseReentry() const {
  if (holder_.load(std::memory_order_relaxed) == std::this_thread::get_id())
    throw std::logic_error("the state lock is already held by this thread");
}

LocalCache::Locked LocalCache::Lock() {
  RefuseReentry();
  return Locked(*this, std::unique_lock(mu_));
}

std::optional<LocalCache::Locked> LocalCache::TryLock() {
  RefuseReentry();
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Locked(*this, std::move(lock));
}

LocalCache::Locked::Locked(LocalCache& cache, std::unique_lock<std::mutex> lock)
    : cache_(&cache), lock_(std::move(lock)) {
  cache_->holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

LocalCache::Locked& LocalCache::Locked::operator=(Locked&& other) noexcept {
  if (this != &other) {
    Release();
    cache_ = other.cache_;
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void LocalCache::Locked::Release() noexcept {
  if (!lock_.owns_lock()) return;
  cache_->holder_.store(std::thread::id(), std::memory_order_relaxed);
  lock_.unlock();
}

void LocalCache::Locked::ContentReplacing() {
  State();
  std::lock_guard held(cache_->hookMu_);
  if (cache_->beforeContentReplaced_) cache_->beforeContentReplaced_(*this);
}

std::shared_ptr<CacheState> LocalCache::Locked::Snapshot() const {
  auto copy = std::make_shared<CacheState>(State());
  // The records are shared with the live roster: give the copy its own.
  std::unordered_map<const T_AgendaPerson*, PersonRef> copies;
  for (auto& p : copy->AllPerson) {
    if (!p) continue;
    auto own = std::make_shared<T_AgendaPerson>(*p);
    // Keyed by the live record's address, so this must come before p is redirected to its copy.
    copies.emplace(p.get(), own);
    p = std::move(own);
  }
  for (PersonRef* ref : {&copy->CurrentPerson, &copy->Currentreportper}) {
    if (!*ref) continue;
    // A person no longer in the roster gets a separate copy.
    auto it = copies.find(ref->get());
    *ref = it != copies.end() ? it->second : std::make_shared<T_AgendaPerson>(**ref);
  }
  return copy;
}

Roster Roster::Of(std::vector<PersonRef> people) {
  Roster r;
  r.ALLAPinfo.reserve(people.size());
  // Dereferences each entry, so people must hold no null; the copying must precede the move below.
  for (const PersonRef& p : people) r.ALLAPinfo.push_back(*p);
  r.AllPerson = std::move(people);
  return r;
}

Roster Roster::Of(std::vector<T_AgendaPerson> records) {
  Roster r;
  r.AllPerson.reserve(records.size());
  for (const auto& p : records) r.AllPerson.push_back(std::make_shared<T_AgendaPerson>(p));
  r.ALLAPinfo = std::move(records);
  return r;
}

void LocalCache::Locked::ReplaceRoster(Roster&& roster) {
  CacheState& s = State();
  // The hook must still find the old roster in place, so it runs before the swaps.
  ContentReplacing();
  s.ALLAPinfo.swap(roster.ALLAPinfo);
  s.AllPerson.swap(roster.AllPerson);
  ++s.RosterGeneration;
}

void LocalCache::Locked::DisposeContent() {
  CacheState& s = State();
  ContentReplacing();
  s.MDDictionary.clear();
  s.MStIDStaffInfo.clear();
  s.MNations.clear();
  s.MGroups.clear();
  s.MIDStaffCategory.clear();
  s.AllSysSet.clear();
  s.Currentreportper.reset();
  s.SysSets.clear();
  s.AllScren.clear();
  s.AllScrenForm.clear();
  s.AllScreenFormEvent.clear();
  s.ALLAPinfo.clear();
  s.AllPerson.clear();
  s.Allperpiccontent.clear();
  s.MIDScren = {};
  s.LastCardTime = {};
  s.CurrentAgenda.Ag_Name.clear();
  ++s.RosterGeneration;
}

}  // namespace qiv::localcache
