#include <gtest/gtest.h>

#include "localcache/LocalCache.h"

namespace qiv::localcache {
namespace {

T_AgendaPerson Person(const char* id, const char* card) {
  T_AgendaPerson p;
  p.AP_ID = id;
  p.AP_StaffInfo.St_ViceCardNum = card;
  p.AP_VotePower = 1;
  return p;
}

TEST(LocalCacheEdges, StartsEmpty) {
  LocalCache c;
  EXPECT_TRUE(c.AllPerson.empty() && c.ALLAPinfo.empty() && c.LastCardTime.empty() && c.MIDScren.empty() &&
              c.MScreenData.empty());
  EXPECT_EQ(c.CurrentPerson, nullptr);
  EXPECT_EQ(c.CurrentTopic, nullptr);
  EXPECT_EQ(c.ShouldNum + c.ArriveNum + c.NoArriveNum + c.CArriveNum + c.IndexChildTopic + c.VoteCursorTimer, 0);
  EXPECT_EQ(c.GetAgendaPersonByCardNum("x"), nullptr);
  EXPECT_EQ(c.GetAgendaPersonByID(""), nullptr);
}

TEST(LocalCacheEdges, LookupsCompareBytesExactly) {
  LocalCache c;
  c.ReplaceRoster({Person("a", "00ab"), Person("b", ""), Person("c", "ab"), Person("d", "")});
  const std::pair<const char*, const char*> cases[] = {{"00ab", "a"},    {"ab", "c"},        {"", "b"},
                                                       {"0ab", nullptr}, {"00ab ", nullptr}, {"00AB", nullptr}};
  for (const auto& [card, id] : cases) {
    SCOPED_TRACE(card);
    const PersonRef p = c.GetAgendaPersonByCardNum(card);
    if (id == nullptr) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->AP_ID, id);
    }
  }
  EXPECT_EQ(c.GetAgendaPersonByID("A"), nullptr);
  EXPECT_EQ(c.GetAgendaPersonByID("c"), c.AllPerson[2]);
}

TEST(LocalCacheEdges, RosterCopiesKeepOrderAndLookupsReturnAllPersonRecords) {
  LocalCache c;
  c.ReplaceRoster({Person("a", "1"), Person("b", "2"), Person("c", "3")});
  ASSERT_EQ(c.AllPerson.size(), c.ALLAPinfo.size());
  for (size_t i = 0; i < c.AllPerson.size(); ++i) EXPECT_EQ(c.AllPerson[i]->AP_ID, c.ALLAPinfo[i].AP_ID);
  c.GetAgendaPersonByCardNum("2")->AP_CheckState = 1;
  EXPECT_EQ(c.AllPerson[1]->AP_CheckState, 1);
  EXPECT_EQ(c.ALLAPinfo[1].AP_CheckState, 0);
}

TEST(LocalCacheEdges, DisposeClearsTheSessionContentOnly) {
  LocalCache c;
  c.ReplaceRoster({Person("a", "1")});
  c.CurrentCongress.Co_Name = "大会";
  c.CurrentAgenda.Ag_Name = "议程";
  c.CurrentPerson = c.Currentreportper = c.AllPerson[0];
  c.CArrivePersonsID = {"a"};
  c.ShouldNum = 1;
  c.CurrentScreenSessionStatus = 3;
  c.MStIDStaffInfo["s"] = {};
  c.MDDictionary["d"] = {};
  c.MNations["n"] = {};
  c.MGroups["g"] = {};
  c.MIDStaffCategory["c"] = {};
  c.SysSets = {{}};
  c.AllSysSet["k"] = {};
  c.AllScren = {{}};
  c.MIDScren["door"] = {};
  c.AllScrenForm = {{}};
  c.AllScreenFormEvent = {{}};
  c.MScreenData["door"] = AnyMap::object();
  c.Allperpiccontent = {AnyMap::object()};
  c.LastCardTime["1"] = MonoTime();

  c.DisposeContent();

  EXPECT_TRUE(c.AllPerson.empty() && c.ALLAPinfo.empty() && c.MStIDStaffInfo.empty() && c.MDDictionary.empty() &&
              c.MNations.empty() && c.MGroups.empty() && c.MIDStaffCategory.empty() && c.SysSets.empty() &&
              c.AllSysSet.empty() && c.AllScren.empty() && c.MIDScren.empty() && c.AllScrenForm.empty() &&
              c.AllScreenFormEvent.empty() && c.Allperpiccontent.empty() && c.LastCardTime.empty());
  EXPECT_EQ(c.Currentreportper, nullptr);
  EXPECT_EQ(c.CurrentAgenda.Ag_Name, "");
  // Survivors.
  EXPECT_EQ(c.CurrentCongress.Co_Name, "大会");
  ASSERT_NE(c.CurrentPerson, nullptr);
  EXPECT_EQ(c.CurrentPerson->AP_ID, "a");
  EXPECT_EQ(c.CArrivePersonsID, std::vector<std::string>{"a"});
  EXPECT_EQ(c.ShouldNum, 1);
  EXPECT_EQ(c.CurrentScreenSessionStatus, 3);
  EXPECT_EQ(c.MScreenData.size(), 1u);
}

TEST(LocalCacheEdges, OperationsNestInsideTheStateLock) {
  LocalCache c;
  NullView view;
  c.ReplaceRoster({Person("a", "1")});
  std::lock_guard lock(c.mu);
  EXPECT_NE(c.GetAgendaPersonByID("a"), nullptr);
  c.UpdateStatisticsNumShow(view);
  EXPECT_EQ(c.ShouldNum, 1);
}

}  // namespace
}  // namespace qiv::localcache
