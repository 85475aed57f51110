// Families A-G of the binding field catalogue, with expectations written
// from the field rules (not from the program's output).
#include <gtest/gtest.h>

#include <set>

#include "ScreenFixture.h"

namespace qiv::screen::test {
namespace {

using Session = ScreenSession;

// Value is compared as JSON, so its type counts as well as its content: the number 5 and the text
// "5" are different expectations, and both forms occur in the tables below.
struct Expect {
  const char* field;
  OJson value;
};

// Each row gets its own one-item run, so no field can lean on another having been computed in the
// same run. The trace names the field id when a check inside the loop fails.
void ExpectValues(ScreenSession& s, const std::vector<Expect>& table, RunKind kind = RunKind::Change) {
  for (const auto& [field, value] : table) {
    SCOPED_TRACE(field);
    OJson values = s.Values({Item(field)}, kind);
    // The key is checked first because operator[] on a mutable JSON object adds a null for a
    // missing key. A failure returns from this helper only: the remaining rows are skipped, but
    // the calling test goes on.
    ASSERT_TRUE(values.contains(field));
    EXPECT_EQ(values[field], value);
  }
}

// The placeholder fields must be present with an empty text or a numeric 0; leaving them out would
// fail the contains check in the helper.
TEST_F(Session, ClockFixedTextsAndPlaceholders) {
  ExpectValues(*this, {{"0x01", "2024-03-05T09:00:08.25+08:00"},
                       {"0x03", "北京岚峤科技股份有限公司"},
                       {"0x04", "主办单位"},
                       {"0x2134", "upload/screenfile/huibiao.png"},
                       {"0x102D", "请按表决键表决"},
                       {"0x1070", ""},
                       {"0x107C", ""},
                       {"0x110E", ""},
                       {"0x2021", 0},
                       {"0x2028", 0}});
}

TEST_F(Session, ServerTimeInChangeRunStationClockInDefaultRun) {
  // Only one stdout capture can be open at a time, so GetCapturedStdout has to close this one
  // before the next begins.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Value(Item("0x02", {{"formatPar", "YYYY-MM-DD HH:mm:ss"}})), "2025-06-23 09:02:08");
  // The month loses its leading zero here (06 becomes 6), although the pattern says MM.
  EXPECT_EQ(Value(Item("0x02", {{"formatPar", "MM月DD日"}})), "6月23日");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "当前时间： YYYY-MM-DD HH:mm:ss------2025-06-23 09:02:08\n当前时间： MM月DD日------6月23日\n");

  // The default run ignores formatPar: YYYY still yields the full clock text, and the log line of
  // the change run is not printed.
  testing::internal::CaptureStdout();
  EXPECT_EQ(Value(Item("0x02", {{"formatPar", "YYYY"}}), RunKind::Tacit), "2024-03-05T09:00:08.25+08:00");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// 0x100G is the texts of 0x1000 and 0x1001 joined without a separator: "A" and "B" give "AB".
TEST_F(Session, CongressAndAgenda) {
  ExpectValues(*this, {{"0x1000", "A"},
                       {"0x1001", "B"},
                       {"0x1002", "议程内容"},
                       {"0x100A", "全体会议"},
                       {"0x100G", "AB"},
                       {"0x2015", "刷卡报到"}});
  // An agenda type with no matching text still produces the field, as an empty string.
  cache.CurrentAgenda.Ag_Type = "unknown";
  EXPECT_EQ(Value(Item("0x100A")), "");
}

TEST_F(Session, AttendanceCountsReadTheRosterEachRowNames) {
  // AllPerson has A4 checked out; ALLAPinfo still has it checked in.
  cache.CanChangePersonDueCount = 9;
  // 0x100D to 0x100F are written as texts: "9", "4" and the difference, 9 - 4 = "5".
  cache.CanChangePersonInCount = 4;
  cache.CArriveNum = 1;
  ExpectValues(*this, {{"0x1003", 5},     {"0x1004", 2},     {"0x1005", 3},     {"0x1006", 1},
                       {"0x1007", 2},     {"0x100B", "50%"}, {"0x100C", "60%"}, {"0x100D", "9"},
                       {"0x100E", "4"},   {"0x100F", "5"},   {"0x1069", 1},     {"0x1099", 4},
                       {"0x1100", 2},     {"0x1101", 4},     {"0x1102", 2},     {"0x1103", 2},
                       {"0x110A", 1},     {"0x110B", 0},     {"0x110C", 1}});
}

// With two arrivals out of 3 due, 66.67 is cut to 66%, so rounding to the nearest would fail here.
// A percentage whose divisor is 0 gets no key at all.
TEST_F(Session, PercentagesTruncateAndAreLeftOutOverZero) {
  cache.ShouldNum = 3;
  EXPECT_EQ(Value(Item("0x100B")), "66%");
  cache.ShouldNum = 0;
  // Both items go through one run to show that leaving out the percentage does not stop the walk:
  // the plain count after it is still written as 0.
  OJson values = Values({Item("0x100B"), Item("0x1099")});
  EXPECT_FALSE(values.contains("0x100B"));
  EXPECT_EQ(values["0x1099"], 0);
  cache.ALLAPinfo.clear();
  EXPECT_FALSE(Values({Item("0x100C")}).contains("0x100C"));
}

TEST_F(Session, GroupTableCountsArrivalByRunKind) {
  // The absent count is derived from the other two, so row(name, 2, 1) expects 1 not arrived.
  auto row = [](const char* name, int should, int arrived) {
    return OJson{{"groupname", name},
                 {"groupshouldnum", should},
                 {"grouparrivenum", arrived},
                 {"groupnoarrivenum", should - arrived}};
  };
  // Change run: arrived = checked in with report and vote power 1 (A2 has no
  // report power, A4 no vote power); A5 has no staff record and is in no group.
  EXPECT_EQ(Value(Item("0x1096")), OJson::array({row("第一组", 2, 1), row("第二组", 2, 0), row("第三组", 0, 0)}));
  // The default run does not ask for report or vote power, so A2 lifts the first group from 1 to 2
  // and A4 the second from 0 to 1. A group without members keeps its row of zeros.
  EXPECT_EQ(Value(Item("0x1096"), RunKind::Tacit),
            OJson::array({row("第一组", 2, 2), row("第二组", 2, 1), row("第三组", 0, 0)}));
  // Without groups the field reads as null, not as an empty array.
  cache.MGroups.clear();
  EXPECT_TRUE(Values({Item("0x1096")})["0x1096"].is_null());
}

TEST_F(Session, GreetingDependsOnSecondsSinceCheckIn) {
  EXPECT_FALSE(Values({Item("0x1068")}).contains("0x1068"));  // no CurrentPerson
  cache.CurrentPerson = cache.AllPerson[0];                    // checked in at 09:00:05
  // The limit is five seconds after check-in, inclusive: 09:00:10 exactly still gets the first
  // greeting, and one nanosecond more gets the repeat text. Comparing whole seconds would break
  // the third case.
  const struct {
    const char* now;
    const char* greeting;
  } cases[] = {{"2024-03-05T09:00:08+08:00", "您已报到"},
               {"2024-03-05T09:00:10+08:00", "您已报到"},
               {"2024-03-05T09:00:10.000000001+08:00", "您已重复报到"},
               {"2024-03-05T09:00:11+08:00", "您已重复报到"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    clock.Set(At(c.now));
    EXPECT_EQ(Value(Item("0x1068")), c.greeting);
    EXPECT_EQ(Value(Item("0x1068"), RunKind::Tacit), "");
  }
}

// Without a reporting attendee the text fields are empty, while the picture wall field is left out
// and nothing is added to its stored list.
TEST_F(Session, ReportAttendeeFields) {
  ExpectValues(*this, {{"0x1008", ""}, {"0x1029", ""}, {"0x1104", ""}});  // no Currentreportper
  EXPECT_FALSE(Values({Item("0x1271")}).contains("0x1271"));
  EXPECT_TRUE(cache.Allperpiccontent.empty());

  cache.Currentreportper = cache.AllPerson[0];
  ExpectValues(*this, {{"0x1008", "张三"},
                       {"0x1009", "张三-unit"},
                       {"0x1010", "党派一"},
                       {"0x1011", "张三-job"},
                       {"0x1012", "汉族"},
                       {"0x1013", "第一组"},
                       {"0x1029", "PersonImage/S1.jpg"},
                       {"0x1090", "card-S1"},
                       {"0x1091", "代表"},
                       {"0x1104", "备注一"}});

  // An entry under the empty id is planted so that a lookup with a blank nation id would find it;
  // the field must stay empty all the same.
  cache.MNations[""] = {.Id = "", .Nationname = "不应显示"};
  cache.Currentreportper = cache.AllPerson[1];  // no party, nation or category entry
  ExpectValues(*this, {{"0x1010", ""}, {"0x1012", ""}, {"0x1091", ""}, {"0x1013", "第一组"}});
  cache.Currentreportper = cache.AllPerson[4];  // no staff record
  ExpectValues(*this, {{"0x1008", ""}, {"0x1013", ""}, {"0x1104", ""}});
}

// The wall lives in cache.Allperpiccontent between runs, so each Values call with a reporting
// attendee changes the state the next call sees. The order and number of calls are part of the
// test.
TEST_F(Session, PictureWallKeepsNewestFirstAcrossRuns) {
  const OJson wall = Item("0x1271", {{"rowCount", "1"}, {"colCount", "3"}, {"id", "pw"}});
  auto entry = [](const char* name, const char* staffId) {
    return OJson{{"pername", name}, {"perimage", std::string("PersonImage/") + staffId + ".jpg"}, {"formid", "pw"}};
  };
  for (size_t i : {0, 1, 2}) {  // A1, A2, A3
    cache.Currentreportper = cache.AllPerson[i];
    Values({wall});
  }
  // The wall holds 1 x 3 entries, so this fourth attendee goes to the front and S1, the oldest,
  // drops out.
  cache.Currentreportper = cache.AllPerson[3];
  EXPECT_EQ(Value(wall), OJson::array({entry("赵六", "S4"), entry("王五", "S3"), entry("李四", "S2")}));

  cache.Allperpiccontent.clear();
  cache.Currentreportper = cache.AllPerson[0];
  // The same attendee is not merged: two runs here and the one inside the next check give three
  // equal entries.
  for (int run = 0; run < 2; ++run) Values({wall});
  EXPECT_EQ(Value(wall), OJson::array({entry("张三", "S1"), entry("张三", "S1"), entry("张三", "S1")}));

  // Default size 1 x 5; sizes below 1 keep one entry.
  EXPECT_EQ(Value(Item("0x1271")).size(), 4u);
  // The check above adds a fourth entry, which fits the default five; this run adds another and
  // cuts the wall to one.
  EXPECT_EQ(Value(Item("0x1271", {{"rowCount", "0"}})).size(), 1u);
}

// ---- attendee wall ----

std::vector<std::string> Names(const OJson& wall) {
  // Wall order is kept, so comparing with an expected list checks the order as well as who is
  // shown.
  std::vector<std::string> names;
  for (const auto& e : wall) names.push_back(e["pername"]);
  return names;
}

TEST_F(Session, AttendeeWallModes) {
  // The wall is cut before peopleOrderBy applies: with two places, the latest arrivals 赵六 and 张三
  // are kept and then put in check-in order. Sorting first would have kept 张三 out of second place
  // or 赵六 off the wall. In the "12,15" row, 张三, the sole match for "2", is shown though 2 occurs
  // only inside 12, so splitting that text into whole ids could change the result.
  const struct {
    const char* name;
    OJson props;
    std::vector<std::string> expected;
  } cases[] = {
      {"all by number", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2,5,12,21"}}, {"李四", "王五", "张三", "赵六"}},
      {"all, wall 1x3", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2,5,12,21"}, {"rowCount", "1"}, {"colCount", "3"}},
       {"李四", "王五", "张三"}},
      {"people type 12,15", {{"showStyle", "0"}, {"bindingFieldPeopleType", "12,15"}}, {"李四", "王五", "张三"}},
      {"empty people type", {{"showStyle", "0"}}, {}},
      {"arrived, latest first", {{"showStyle", "1"}, {"trendsStyle", "0"}, {"bindingFieldPeopleType", "2,5,21"}},
       {"赵六", "张三", "李四"}},
      {"arrived, wall 2, latest first",
       {{"trendsStyle", "0"}, {"bindingFieldPeopleType", "2,5,21"}, {"rowCount", "2"}, {"colCount", "1"}},
       {"赵六", "张三"}},
      {"arrived, wall 2, in check-in order",
       {{"trendsStyle", "0"}, {"bindingFieldPeopleType", "2,5,21"}, {"rowCount", "2"}, {"colCount", "1"}, {"peopleOrderBy", "6"}},
       {"张三", "赵六"}},
      {"not arrived", {{"showStyle", "1"}, {"trendsStyle", "1"}, {"bindingFieldPeopleType", "2,5,12,21"}}, {"王五"}},
      {"wall size 0", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2"}, {"rowCount", "0"}}, {}},
      {"negative wall size", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2"}, {"rowCount", "-3"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OJson wall = Value(Item("0x1061", c.props));
    // Names returns an empty list for null and for an empty array alike, so the empty case needs
    // its own check.
    if (c.expected.empty()) {
      EXPECT_TRUE(wall.is_null());  // an empty wall is written as null
    } else {
      EXPECT_EQ(Names(wall), c.expected);
    }
  }
  EXPECT_EQ(Value(Item("0x1061", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2"}, {"id", "w1"}})),
            OJson::array({{{"pername", "张三"}, {"formid", "w1"}, {"checkinstatus", 1}}}));
}

TEST_F(Session, AttendeeWallComparesCheckInTimesAsWholeSecondLocalTexts) {
  // By instant the third time is the latest, 09:00:06 at +08:00, but its own text reads 02:00:06
  // and sorts first. The first two both read 09:00:05 once the fraction is dropped, so the sort
  // must be stable to keep them in roster order in either direction.
  const char* times[] = {"2024-03-05T09:00:05.9+08:00",  // the same text as the next: roster order
                         "2024-03-05T09:00:05.1+08:00",
                         "2024-03-05T02:00:06+01:00"};  // a later instant, but an earlier text
  std::vector<T_AgendaPerson> roster;
  for (int i = 0; i < 3; ++i) {
    const T_StaffInfo s = Staff("T" + std::to_string(i), "P" + std::to_string(i), "2", "G1");
    // The names P0 to P2 come from the staff record, so each attendee needs one registered under
    // the same id.
    cache.MStIDStaffInfo[s.St_ID] = s;
    roster.push_back(Attendee("X" + std::to_string(i), s.St_ID, "00" + std::to_string(i), 1));
    roster.back().AP_CheckInTime = At(times[i]);
  }
  locked.ReplaceRoster(roster);
  OJson props = {{"trendsStyle", "0"}, {"bindingFieldPeopleType", "2"}};
  EXPECT_EQ(Names(Value(Item("0x1061", props))), (std::vector<std::string>{"P0", "P1", "P2"}));
  props["peopleOrderBy"] = "6";
  EXPECT_EQ(Names(Value(Item("0x1061", props))), (std::vector<std::string>{"P2", "P0", "P1"}));
}

TEST_F(Session, AttendeeWallDefaultsToSixtySixAndLaterItemWins) {
  std::vector<T_AgendaPerson> roster;
  // All 70 attendees share staff id S1, which also shows that the wall does not merge entries by
  // staff member.
  for (int i = 0; i < 70; ++i) roster.push_back(Attendee("X" + std::to_string(i), "S1", std::to_string(100 + i), 0));
  locked.ReplaceRoster(roster);
  EXPECT_EQ(Value(Item("0x1061", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2"}})).size(), 66u);

  // When two items bind the same field in one run, the later one replaces the whole value, as the
  // size and formid show. An unreadable colCount falls back to its default, without affecting
  // rowCount.
  OJson values = Values({Item("0x1061", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2"}}),
                         Item("0x1061", {{"showStyle", "0"}, {"bindingFieldPeopleType", "2"}, {"rowCount", "2"},
                                         {"colCount", "x"}, {"id", "later"}})});
  EXPECT_EQ(values["0x1061"].size(), 22u);  // 2 rows x the default 11 columns
  EXPECT_EQ(values["0x1061"][0]["formid"], "later");
}

// Ids are case-sensitive: 0x100G is a field, 0x100g is not. Comparing the whole object proves that
// the skipped items leave no key behind, not even a null.
TEST_F(Session, WalkSkipsUnboundAndUnknownItems) {
  OJson unbound = Item("0x1000");
  unbound.erase("bindingFieldID");
  OJson values = Values({Item("0x1000"), Item("-1"), Item("0x9999"), Item("0x100g"), unbound});
  EXPECT_EQ(values, (OJson{{"0x1000", "A"}}));
}

// The comparison works in both directions, so adding or removing a field in the catalogue requires
// the same change in this list. The order of the ids does not matter.
TEST(Catalogue, HoldsEveryIdOfBothCataloguesAndNoOther) {
  const std::set<std::string_view> documented = {
      "0x01", "0x02", "0x03", "0x04", "0x1000", "0x1001", "0x1002", "0x1003", "0x1004", "0x1005",
      "0x1006", "0x1007", "0x1008", "0x1009", "0x100A", "0x100B", "0x100C", "0x100D", "0x100E", "0x100F",
      "0x100G", "0x1010", "0x1011", "0x1012", "0x1013", "0x1015", "0x1016", "0x1017", "0x1018", "0x1019",
      "0x101A", "0x101B", "0x101C", "0x101D", "0x101E", "0x101F", "0x101G", "0x1020", "0x1021", "0x1022",
      "0x1023", "0x1024", "0x1025", "0x1026", "0x1027", "0x1028", "0x1029", "0x102A", "0x102B", "0x102C",
      "0x102D", "0x102E", "0x102F", "0x1030", "0x1031", "0x1032", "0x1033", "0x1034", "0x1035", "0x1036",
      "0x1037", "0x1038", "0x1039", "0x103A", "0x103B", "0x103C", "0x103D", "0x103E", "0x1040", "0x1041",
      "0x1042", "0x1043", "0x1044", "0x1045", "0x1046", "0x1047", "0x1048", "0x1049", "0x1050", "0x1051",
      "0x1058", "0x1059", "0x105A", "0x105B", "0x105C", "0x105D", "0x1060", "0x1061", "0x1062", "0x1063",
      "0x1064", "0x1066", "0x1067", "0x1068", "0x1069", "0x106A", "0x106B", "0x106C", "0x1070", "0x1071",
      "0x1072", "0x1073", "0x1074", "0x1075", "0x1076", "0x1077", "0x1078", "0x1079", "0x107A", "0x107B",
      "0x107C", "0x1080", "0x1081", "0x1086", "0x1087", "0x1088", "0x1089", "0x1090", "0x1091", "0x1092",
      "0x1093", "0x1094", "0x1096", "0x1097", "0x1098", "0x1099", "0x1100", "0x1101", "0x1102", "0x1103",
      "0x1104", "0x1105", "0x1106", "0x1109", "0x110A", "0x110B", "0x110C", "0x110E", "0x1271", "0x2015",
      "0x2021", "0x2024", "0x2025", "0x2026", "0x2027", "0x2028", "0x2134",
  };
  const auto ids = BindingFieldIds();
  EXPECT_EQ(std::set<std::string_view>(ids.begin(), ids.end()), documented);
  // The walk test above uses "-1" as the id of an item to skip, so it must not count as a field.
  EXPECT_FALSE(IsBindingField("-1"));
}

}  // namespace
}  // namespace qiv::screen::test
