/*
 * Checks the main behaviour of LocalCache: lookups, the recount, and what survives a dispose.
 * Rosters built with Person go in through ReplaceRoster, and UpdateStatisticsNumShow both stores
 * the counts in the cache and passes them to a StationView, which RecordingCounts stands in for.
 */
#include <gtest/gtest.h>

#include "localcache/LocalCache.h"

namespace qiv::localcache {
namespace {

// The fields start at -1, which no count can be, so a ShowCounts that was not called cannot pass
// for zeros.
struct RecordingCounts final : StationView {
  int64_t should = -1, arrive = -1, noArrive = -1, local = -1;
  void ShowCounts(int64_t s, int64_t a, int64_t n, int64_t l) override {
    should = s, arrive = a, noArrive = n, local = l;
  }
};

T_AgendaPerson Person(const char* id, const char* card, int64_t vote, int64_t state) {
  T_AgendaPerson p;
  p.AP_ID = id;
  p.AP_StaffInfo.Edit().St_ViceCardNum = card;
  p.AP_VotePower = vote;
  p.AP_CheckState = state;
  return p;
}

TEST(LocalCache, LookupsTakeFirstExactMatchOnViceCardOnly) {
  LocalCache cache;
  auto c = cache.Lock();
  auto a = Person("a", "12ab7e", 1, 0);
  // The second card number is set only to show that the lookup does not search it.
  a.AP_StaffInfo.Edit().St_ViceCardNumA = "other7e";
  c.ReplaceRoster({a, Person("b", "12ab7e", 1, 0), Person("c", "", 1, 0)});
  EXPECT_EQ(c->GetAgendaPersonByCardNum("12ab7e")->AP_ID, "a");
  EXPECT_EQ(c->GetAgendaPersonByCardNum("12AB7E"), nullptr);
  EXPECT_EQ(c->GetAgendaPersonByCardNum("other7e"), nullptr);
  EXPECT_EQ(c->GetAgendaPersonByID("b")->AP_ID, "b");
  EXPECT_EQ(c->GetAgendaPersonByID("zz"), nullptr);
}

TEST(LocalCache, RecountIgnoresOtherVotePowers) {
  LocalCache cache;
  auto c = cache.Lock();
  RecordingCounts view;
  // Only a and b have vote power 1, so should is 2. Of these a has check state 1, giving one
  // arrived and one not. c and d are checked in too, but their powers 0 and 2 keep them out.
  c.ReplaceRoster({Person("a", "1", 1, 1), Person("b", "2", 1, 0), Person("c", "3", 0, 1), Person("d", "4", 2, 1)});
  c->CArrivePersonsID = {"a"};
  c->UpdateStatisticsNumShow(view);
  EXPECT_EQ(view.should, 2);
  EXPECT_EQ(view.arrive, 1);
  EXPECT_EQ(view.noArrive, 1);
  EXPECT_EQ(view.local, 1);
  c.ReplaceRoster(std::vector<T_AgendaPerson>{});
  c->UpdateStatisticsNumShow(view);
  // An empty roster must bring the counts back to 0 instead of leaving the earlier 2, 1 and 1.
  EXPECT_EQ(c->ShouldNum, 0);
  EXPECT_EQ(c->ArriveNum, 0);
  EXPECT_EQ(c->NoArriveNum, 0);
}

TEST(LocalCache, RosterCopiesAreDistinctAndDisposeKeepsSurvivors) {
  LocalCache cache;
  auto c = cache.Lock();
  c.ReplaceRoster({Person("a", "1", 1, 0)});
  c->AllPerson[0]->AP_CheckState = 1;
  EXPECT_EQ(c->ALLAPinfo[0].AP_CheckState, 0);
  c->CurrentAgenda.Ag_Name = "议程";
  c->CurrentAgenda.ID = "ag1";
  c->CArrivePersonsID = {"a"};
  // No recount of this one-person roster could give 7, so finding it afterwards shows that the
  // dispose neither recounts nor resets.
  c->ArriveNum = 7;
  c->LastCardTime["1"] = MonoTime();
  c->CurrentPerson = c->AllPerson[0];
  c.DisposeContent();
  EXPECT_TRUE(c->AllPerson.empty());
  EXPECT_TRUE(c->LastCardTime.empty());
  EXPECT_EQ(c->CurrentAgenda.Ag_Name, "");
  // Disposing blanks the agenda's name but leaves its ID, so the agenda is not reset as a whole.
  EXPECT_EQ(c->CurrentAgenda.ID, "ag1");
  EXPECT_EQ(c->CArrivePersonsID.size(), 1u);
  EXPECT_EQ(c->ArriveNum, 7);
  EXPECT_NE(c->CurrentPerson, nullptr);
}

}  // namespace
}  // namespace qiv::localcache
