#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <type_traits>

#include "localcache/LocalCache.h"

namespace qiv::localcache {
namespace {

// The vote power of 1 matters: the recount in the lock test expects ShouldNum to be 1 from one
// such person.
T_AgendaPerson Person(const char* id, const char* card) {
  T_AgendaPerson p;
  p.AP_ID = id;
  p.AP_StaffInfo.Edit().St_ViceCardNum = card;
  p.AP_VotePower = 1;
  return p;
}

TEST(LocalCacheEdges, StartsEmpty) {
  LocalCache cache;
  auto c = cache.Lock();
  EXPECT_TRUE(c->AllPerson.empty() && c->ALLAPinfo.empty() && c->LastCardTime.empty() && c->MIDScren.empty() &&
              c->MScreenData.empty());
  EXPECT_EQ(c->CurrentPerson, nullptr);
  EXPECT_EQ(c->CurrentTopic, nullptr);
  EXPECT_EQ(c->ShouldNum + c->ArriveNum + c->NoArriveNum + c->CArriveNum + c->IndexChildTopic + c->VoteCursorTimer, 0);
  EXPECT_EQ(c->GetAgendaPersonByCardNum("x"), nullptr);
  // With no roster, even an empty ID finds nothing.
  EXPECT_EQ(c->GetAgendaPersonByID(""), nullptr);
}

TEST(LocalCacheEdges, LookupsCompareBytesExactly) {
  LocalCache cache;
  auto c = cache.Lock();
  // Two people have an empty card number; "b" stands before "d", so looking up "" must give "b".
  // "00ab" and "ab" belong to different people, so a lookup that dropped leading zeros would give
  // the wrong one.
  c.ReplaceRoster({Person("a", "00ab"), Person("b", ""), Person("c", "ab"), Person("d", "")});
  const std::pair<const char*, const char*> cases[] = {{"00ab", "a"},    {"ab", "c"},        {"", "b"},
                                                       {"0ab", nullptr}, {"00ab ", nullptr}, {"00AB", nullptr}};
  for (const auto& [card, id] : cases) {
    SCOPED_TRACE(card);
    const PersonRef p = c->GetAgendaPersonByCardNum(card);
    // A null id in the table means that no person may match that card.
    if (id == nullptr) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->AP_ID, id);
    }
  }
  EXPECT_EQ(c->GetAgendaPersonByID("A"), nullptr);
  // This compares references, not IDs: the lookup must return the record held in AllPerson, here
  // the third.
  EXPECT_EQ(c->GetAgendaPersonByID("c"), c->AllPerson[2]);
}

TEST(LocalCacheEdges, RosterCopiesKeepOrderAndLookupsReturnAllPersonRecords) {
  LocalCache cache;
  auto c = cache.Lock();
  c.ReplaceRoster({Person("a", "1"), Person("b", "2"), Person("c", "3")});
  // The loop below indexes both lists with one counter, so a size mismatch has to end the test
  // first.
  ASSERT_EQ(c->AllPerson.size(), c->ALLAPinfo.size());
  for (size_t i = 0; i < c->AllPerson.size(); ++i) EXPECT_EQ(c->AllPerson[i]->AP_ID, c->ALLAPinfo[i].AP_ID);
  // The change made through the lookup's result shows in AllPerson[1], which is the same record,
  // but not in ALLAPinfo[1], which is a separate copy and stays 0.
  c->GetAgendaPersonByCardNum("2")->AP_CheckState = 1;
  EXPECT_EQ(c->AllPerson[1]->AP_CheckState, 1);
  EXPECT_EQ(c->ALLAPinfo[1].AP_CheckState, 0);
}

TEST(LocalCacheEdges, DisposeClearsTheSessionContentOnly) {
  LocalCache cache;
  auto c = cache.Lock();
  c.ReplaceRoster({Person("a", "1")});
  c->CurrentCongress.Co_Name = "大会";
  c->CurrentAgenda.Ag_Name = "议程";
  // Both references point to the same roster record. The dispose resets Currentreportper but keeps
  // CurrentPerson, whose record must stay readable after AllPerson is emptied.
  c->CurrentPerson = c->Currentreportper = c->AllPerson[0];
  c->CArrivePersonsID = {"a"};
  c->ShouldNum = 1;
  c->CurrentScreenSessionStatus = 3;
  c->MStIDStaffInfo["s"] = {};
  c->MDDictionary["d"] = {};
  c->MNations["n"] = {};
  c->MGroups["g"] = {};
  c->MIDStaffCategory["c"] = {};
  c->SysSets = {{}};
  c->AllSysSet["k"] = {};
  c->AllScren = {{}};
  c->MIDScren["door"] = {};
  c->AllScrenForm = {{}};
  c->AllScreenFormEvent = {{}};
  c->MScreenData["door"] = AnyMap::object();
  c->Allperpiccontent = {AnyMap::object()};
  c->LastCardTime["1"] = MonoTime();

  c.DisposeContent();

  EXPECT_TRUE(c->AllPerson.empty() && c->ALLAPinfo.empty() && c->MStIDStaffInfo.empty() && c->MDDictionary.empty() &&
              c->MNations.empty() && c->MGroups.empty() && c->MIDStaffCategory.empty() && c->SysSets.empty() &&
              c->AllSysSet.empty() && c->AllScren.empty() && c->MIDScren.empty() && c->AllScrenForm.empty() &&
              c->AllScreenFormEvent.empty() && c->Allperpiccontent.empty() && c->LastCardTime.empty());
  EXPECT_EQ(c->Currentreportper, nullptr);
  EXPECT_EQ(c->CurrentAgenda.Ag_Name, "");
  // Survivors.
  EXPECT_EQ(c->CurrentCongress.Co_Name, "大会");
  ASSERT_NE(c->CurrentPerson, nullptr);
  EXPECT_EQ(c->CurrentPerson->AP_ID, "a");
  EXPECT_EQ(c->CArrivePersonsID, std::vector<std::string>{"a"});
  EXPECT_EQ(c->ShouldNum, 1);
  EXPECT_EQ(c->CurrentScreenSessionStatus, 3);
  EXPECT_EQ(c->MScreenData.size(), 1u);
}

// The contents are reached only through a handle that holds the state lock.
template <class T>
concept ReachesContents = requires(T& t) { t.AllPerson; };
// Checked at compile time: giving LocalCache a reachable AllPerson member would break the build,
// not just a test.
static_assert(ReachesContents<CacheState>);
static_assert(!ReachesContents<LocalCache>);
// A copied handle would leave two objects answering for one lock; a move hands it over and cannot
// throw.
static_assert(!std::is_copy_constructible_v<LocalCache::Locked> && !std::is_copy_assignable_v<LocalCache::Locked>);
static_assert(std::is_nothrow_move_constructible_v<LocalCache::Locked>);

TEST(LocalCacheEdges, HandleHoldsTheLockUntilItEnds) {
  LocalCache cache;
  NullView view;
  auto otherThreadLocks = [&] { return std::async(std::launch::async, [&] { return cache.TryLock().has_value(); }).get(); };
  {
    auto outer = cache.Lock();
    outer.ReplaceRoster({Person("a", "1")});
    // Asked again by the thread that holds it: an error, not a deadlock; the handle held stays good.
    EXPECT_THROW(cache.Lock(), std::logic_error);
    EXPECT_THROW(cache.TryLock(), std::logic_error);
    EXPECT_NE(outer->GetAgendaPersonByID("a"), nullptr);
    outer->UpdateStatisticsNumShow(view);
    EXPECT_EQ(outer->ShouldNum, 1);
    EXPECT_FALSE(otherThreadLocks());
  }
  EXPECT_TRUE(otherThreadLocks());

  auto first = cache.Lock();
  auto moved = std::move(first);
  EXPECT_THROW(first->AllPerson.size(), std::logic_error);
  EXPECT_FALSE(otherThreadLocks());
  moved.Unlock();
  EXPECT_THROW(moved->AllPerson.size(), std::logic_error);
  EXPECT_THROW(moved.DisposeContent(), std::logic_error);
  EXPECT_TRUE(otherThreadLocks());
  EXPECT_EQ(cache.Snapshot()->AllPerson.size(), 1u);
}

}  // namespace
}  // namespace qiv::localcache
