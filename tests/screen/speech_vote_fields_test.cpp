// Families H-M of the binding field catalogue: speakers, applicants, the
// spoken list, topics and vote progress.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScreenFixture.h"

namespace qiv::screen::test {
namespace {

using model::SpeakingPerson;
using model::TTopic;

// Fixture for speakers and votes: its helpers fill the cache, and the tests then ask for fields
// through Values or Value.
class SpeechVote : public ScreenSession {
 protected:
  // attendee is an index into cache.AllPerson. Name and time texts are built from AP_ID, so an
  // expected "A2-time" tells which person it came from. The start and the apply time are set
  // alike, so the same entries serve the speaker list and the applicant list.
  std::shared_ptr<SpeakingPerson> Entry(size_t attendee, const char* time, bool show = true) {
    auto e = std::make_shared<SpeakingPerson>();
    e->AgPerson = cache.AllPerson[attendee];
    e->AgPName = e->AgPerson->AP_ID + "-name";
    e->AllowSpeakTime = e->AgPerson->AP_ID + "-time";
    e->OverTimeSecond = 7;
    e->ShowOnScreen = show;
    e->SpeakStartTime = e->ApplyTime = At(time);
    return e;
  }
  // Replaces the whole row under the key, so a loop can call it again for its next case.
  void Setting(const std::string& key, const std::string& value) {
    cache.AllSysSet[key] = {.Id = key, .Sys_key = key, .Sys_value = value};
  }
  // Tells an absent key from one that is present with an empty or null value.
  bool LeftOut(const char* field) { return !Values({Item(field)}).contains(field); }
};

// Nothing is set up here, so each field shows its own form of "nothing": empty text, null, an
// empty array, the text "null" or 0.
TEST_F(SpeechVote, EmptyMembersAsInThisSystem) {
  OJson values = Values({Item("0x1031"), Item("0x1043"), Item("0x1037"), Item("0x1062"), Item("0x1063"),
                         Item("0x1064"), Item("0x106B"), Item("0x106C"), Item("0x101A"), Item("0x1015"),
                         Item("0x1109"), Item("0x103C"), Item("0x1028")});
  // The whole object is compared, so absence is tested too: 13 fields are asked for and 9 come
  // back. 0x106C, 0x101A, 0x1015 and 0x1109 must be missing.
  EXPECT_EQ(values, (OJson{{"0x1031", ""}, {"0x1043", ""}, {"0x1037", ""}, {"0x1062", nullptr},
                           {"0x1063", OJson::array()}, {"0x1064", OJson::array()}, {"0x106B", "null"},
                           {"0x103C", 0}, {"0x1028", 0}}));
}

TEST_F(SpeechVote, CurrentSpeakerFollowsTheTwoSettings) {
  cache.AllPerson[0]->AP_FirstSpeakPower = 1;  // A1 and A3 are chairmen
  cache.AllPerson[2]->AP_FirstSpeakPower = 1;
  cache.SpeakingPersons = {Entry(0, "2024-03-05T09:00:01+08:00"), Entry(1, "2024-03-05T09:00:02+08:00"),
                           Entry(2, "2024-03-05T09:00:03+08:00")};
  // With isshowchairman "0" only A2 remains, so the second setting changes nothing. With "1" all
  // three count: "1" picks the latest start (A3, 09:00:03) and "0" the earliest (A1, 09:00:01).
  // For A3 the allowed time is expected empty, although the entry carries one. The text "true"
  // acts like "0", not like "1".
  const struct {
    const char* chairman;
    const char* lastFirst;
    const char* speaker;
    const char* allowTime;
  } cases[] = {{"0", "1", "A2-name", "A2-time"}, {"0", "0", "A2-name", "A2-time"},
               {"1", "1", "A3-name", ""},        {"1", "0", "A1-name", "A1-time"},
               {"true", "1", "A2-name", "A2-time"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chairman) + "/" + c.lastFirst);
    Setting("isshowchairman", c.chairman);
    Setting("showspeakfirstorlast", c.lastFirst);
    OJson v = Values({Item("0x1031"), Item("0x1043")});
    EXPECT_EQ(v["0x1031"], c.speaker);
    EXPECT_EQ(v["0x1043"], c.allowTime);
  }

  Setting("isshowchairman", "0");
  Setting("showspeakfirstorlast", "1");
  // The remaining fields describe the same chosen speaker, A2. Two of them are empty for this
  // person and still come back as empty text instead of dropping out.
  EXPECT_EQ(Values({Item("0x1032"), Item("0x1033"), Item("0x1034"), Item("0x1035"), Item("0x1036"), Item("0x1059")}),
            (OJson{{"0x1032", "李四-unit"}, {"0x1033", ""}, {"0x1034", "李四-job"}, {"0x1035", ""},
                   {"0x1036", "第一组"}, {"0x1059", "PersonImage/S2.jpg"}}));

  // The entries are not built again: they point at the cache's person, so the flag raised here
  // reaches them. isshowchairman is still "0", which leaves no candidate.
  cache.AllPerson[1]->AP_FirstSpeakPower = 1;  // only chairmen left
  EXPECT_EQ(Values({Item("0x1031"), Item("0x1043"), Item("0x1036")}),
            (OJson{{"0x1031", ""}, {"0x1043", ""}, {"0x1036", ""}}));
}

TEST_F(SpeechVote, SpeakerListLatestStartFirstHiddenEntriesUseUpTheLimit) {
  // By latest start the order is A2 (:03, hidden), A3 (:02), A1 (:01).
  cache.SpeakingPersons = {Entry(0, "2024-03-05T09:00:01+08:00"), Entry(1, "2024-03-05T09:00:03+08:00", false),
                           Entry(2, "2024-03-05T09:00:02+08:00")};
  // formid repeats the id of the item that asked, and 7 is the OverTimeSecond set by Entry.
  auto entry = [](const char* name, const char* time) {
    return OJson{{"pername", name}, {"formid", "sl"}, {"allowSpeakTime", time}, {"overTimeSecond", 7}};
  };
  const OJson props = {{"id", "sl"}, {"bindingFieldPeopleType", "2,5,12"}};
  OJson two = props;
  // Two rows take A2 and A3 from the sorted list. A2 is hidden and is dropped after the cut, so
  // one entry remains and A1 does not move up.
  two["rowCount"] = "2";
  EXPECT_EQ(Value(Item("0x1062", two)), OJson::array({entry("王五", "A3-time")}));
  EXPECT_EQ(Value(Item("0x1062", props)), OJson::array({entry("王五", "A3-time"), entry("张三", "A1-time")}));
  // When no person type matches, the value is null, not an empty array.
  EXPECT_TRUE(Value(Item("0x1062", {{"bindingFieldPeopleType", "7"}})).is_null());  // none of 2, 5, 12
}

TEST_F(SpeechVote, ApplicantsFirstEntryAndAppendingList) {
  // The single fields take the first entry as stored (A1), although A2 applied last. The list
  // field further down sorts by time instead.
  cache.ApplySpeakPersons = {Entry(0, "2024-03-05T09:00:01+08:00"), Entry(1, "2024-03-05T09:00:05+08:00"),
                             Entry(2, "2024-03-05T09:00:03+08:00")};
  // A second application is what puts a text into secondTip; the other entries keep it empty.
  cache.ApplySpeakPersons[1]->SpeakTimes = 2;
  EXPECT_EQ(Values({Item("0x1037"), Item("0x1038"), Item("0x1039"), Item("0x1040"), Item("0x1041"), Item("0x1042"),
                    Item("0x1060")}),
            (OJson{{"0x1037", "A1-name"}, {"0x1038", "张三-unit"}, {"0x1039", "党派一"}, {"0x1040", "张三-job"},
                   {"0x1041", "汉族"}, {"0x1042", "第一组"}, {"0x1060", "PersonImage/S1.jpg"}}));

  // Building the applicant list also prints it, so stdout is captured around the call.
  testing::internal::CaptureStdout();
  // Two items with the same field share one key in the answer. Their rows are appended to one
  // array, and formid tells which item each row belongs to.
  OJson values = Values({Item("0x1063", {{"id", "first"}, {"bindingFieldPeopleType", "2"}}),
                         Item("0x1063", {{"id", "second"}, {"bindingFieldPeopleType", "5"}})});
  const OJson expected = OJson::array(
      {{{"pername", "张三"}, {"formid", "first"}, {"secondTip", ""}, {"perjob", "张三-job"}},
       {{"pername", "李四"}, {"formid", "second"}, {"secondTip", "二次申请"}, {"perjob", "李四-job"}}});
  EXPECT_EQ(values["0x1063"], expected);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 is a starts-with test. The second search wants the same heading at the
  // start of a later line, one print for each item.
  EXPECT_EQ(out.rfind("申请发言人列表 [", 0), 0u);
  EXPECT_NE(out.find("\n申请发言人列表 "), std::string::npos);

  // Latest application first, cut to rows x columns.
  OJson latest = Value(Item("0x1063", {{"bindingFieldPeopleType", "2,5,12"}, {"rowCount", "2"}}));
  // ASSERT stops the test before the indexing below could reach past a shorter list.
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[0]["pername"], "李四");
  EXPECT_EQ(latest[1]["pername"], "王五");
}

TEST_F(SpeechVote, SpokenListByAttendeeNumber) {
  // The stored order is the reverse of the number order, so an unsorted result would fail.
  cache.SpeakedPersons = {cache.AllPerson[0], cache.AllPerson[2], cache.AllPerson[1]};  // 003, 002, 001
  EXPECT_EQ(Value(Item("0x1064", {{"id", "sp"}, {"bindingFieldPeopleType", "2,5,12"}})),
            OJson::array({{{"pername", "李四"}, {"perjob", "李四-job"}, {"formid", "sp"}},
                          {{"pername", "王五"}, {"perjob", "王五-job"}, {"formid", "sp"}},
                          {{"pername", "张三"}, {"perjob", "张三-job"}, {"formid", "sp"}}}));
  // The first two by number are walked; only 李四 is of type 5.
  OJson limited = Value(Item("0x1064", {{"bindingFieldPeopleType", "5,2"}, {"rowCount", "2"}}));
  // The walk covers 001 (李四) and 002 (王五). 张三 would match type 2 but is 003, past the limit, so
  // the limit counts people before the type filter.
  EXPECT_EQ(limited.size(), 1u);
  // With type 2 alone nobody within the first two matches. This field then gives an empty array,
  // where 0x1062 gives null.
  EXPECT_EQ(Value(Item("0x1064", {{"bindingFieldPeopleType", "2"}, {"rowCount", "2"}})), OJson::array());
}

// The counts add up to To_actualnum: 6 + 2 + 1 + 0 + 1 + 3 = 13. Button four gets no count here
// and is expected as 0. Changing a number shifts the percentages expected in several tests.
TTopic Topic() {
  TTopic t;
  t.To_name = "议题一";
  t.To_remark = "说明";
  t.To_agendahtml = "<p>x</p>";
  t.To_voteresult_CH = "通过";
  t.To_voteresult = 5678;
  t.To_buttononename = "赞成";
  t.To_buttontwoname = "反对";
  t.To_buttonthreename = "弃权";
  t.To_buttonfourname = "四";
  t.To_buttonfivename = "五";
  t.To_buttononenum = 6;
  t.To_buttontwonum = 2;
  t.To_buttonthreenum = 1;
  t.To_buttonfivenum = 1;
  t.To_buttonnotnum = 3;
  t.To_actualnum = 13;
  return t;
}

TEST_F(SpeechVote, CurrentTopic) {
  // 0x1000 is asked for as well, to show that a missing topic drops only the topic's own field.
  EXPECT_EQ(Values({Item("0x1015"), Item("0x1000")}), (OJson{{"0x1000", "A"}}));  // no current topic

  cache.CurrentTopic = std::make_shared<TTopic>(Topic());
  form.Sf_bgcolor = "#123456";
  // The colour comes from the form, the html from the topic; 0x1026 and 0x1030 both return this
  // object.
  const OJson sys = {{"to_agendahtml", "<p>x</p>"}, {"to_agendabgcolor", "#123456"}};
  // Percentages are cut, not rounded: 1 of 13 is 7.69 and gives "7%", 6 of 13 is 46.15 and gives
  // "46%". To_voteresult is divided by 100 and loses its remainder, so 5678 becomes "56.00".
  const std::vector<std::pair<const char*, OJson>> table = {
      {"0x1015", "赞成"}, {"0x1016", 6},     {"0x1017", "反对"}, {"0x1018", 2},     {"0x1019", "弃权"},
      {"0x1020", 1},      {"0x1021", "四"},  {"0x1022", 0},      {"0x1023", "五"},  {"0x1024", 1},
      {"0x1025", 3},      {"0x1026", sys},   {"0x1027", "通过"}, {"0x101G", 10},    {"0x1030", sys},
      {"0x1044", "46%"},  {"0x1045", "15%"}, {"0x1046", "7%"},   {"0x1047", "0%"},  {"0x1048", "7%"},
      {"0x1049", "23%"},  {"0x1050", "53%"}, {"0x1051", "61%"},  {"0x1058", 8},     {"0x1066", "赞成过半数"},
      {"0x1067", "议题一"}, {"0x106A", "说明"}, {"0x1109", "56.00"}};
  for (const auto& [field, value] : table) {
    SCOPED_TRACE(field);
    EXPECT_EQ(Value(Item(field)), value);
  }

  cache.CurrentTopic->To_voteresult = -150;
  // The cut goes towards zero: -150 gives -1, where rounding down would give -2.
  EXPECT_EQ(Value(Item("0x1109")), "-1.00");
  // To_actualnum is the divisor of the percentages. At zero these fields are left out rather than
  // shown as "0%".
  cache.CurrentTopic->To_actualnum = 0;
  for (const char* field : {"0x1044", "0x1045", "0x1046", "0x1047", "0x1048", "0x1049", "0x1050", "0x1051"}) {
    SCOPED_TRACE(field);
    EXPECT_TRUE(LeftOut(field));
  }
}

TEST_F(SpeechVote, MoreThanHalfForButtonOne) {
  cache.CurrentTopic = std::make_shared<TTopic>(Topic());
  // Setting "0" compares with half of ArriveNum, "1" with half of ShouldNum, and the count must be
  // greater than the half: 5 of 10 fails, 6 of 10 passes. In the row 11/30, 6 is over half of 11
  // but not of 30, which proves the base. With nobody arrived, one vote is enough and none is not.
  const struct {
    const char* halfSetting;
    int64_t should, arrive, ones;
    const char* expected;
  } cases[] = {{"0", 20, 10, 5, ""},  {"0", 20, 10, 6, "赞成过半数"}, {"1", 20, 10, 6, ""},
               {"1", 11, 30, 6, "赞成过半数"}, {"0", 20, 0, 1, "赞成过半数"}, {"0", 20, 0, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ones);
    Setting("votehalfprompt", c.halfSetting);
    cache.ShouldNum = c.should;
    cache.ArriveNum = c.arrive;
    cache.CurrentTopic->To_buttononenum = c.ones;
    EXPECT_EQ(Value(Item("0x1066")), c.expected);
  }
}

// Reduces the topics to their numbers, so that the order in the cache can be compared.
std::vector<int64_t> TopicNums(const std::vector<std::shared_ptr<TTopic>>& topics) {
  std::vector<int64_t> nums;
  for (const auto& t : topics) nums.push_back(t->To_num);
  return nums;
}

// Seven child topics that differ in number, name, first button label and first button count; the
// rest comes from Topic().
class ChildTopics : public SpeechVote {
 protected:
  ChildTopics() {
    // The order is mixed, so the cache order and the sorted order cannot be confused.
    for (int64_t num : {5, 3, 7, 1, 6, 2, 4}) {
      auto t = std::make_shared<TTopic>(Topic());
      t->To_num = num;
      t->To_name = "议题" + std::to_string(num);
      t->To_buttononename = "赞成" + std::to_string(num);
      t->To_buttononenum = num;
      cache.CurrentTopicChildTopic.push_back(t);
    }
  }
  // The row expected for a topic with all flags on. num appears twice because the constructor also
  // uses it as the count of button one.
  static OJson Row(int64_t num) {
    return {{"To_name", "议题" + std::to_string(num)}, {"key1Select", num}, {"key2Select", 2}, {"key3Select", 1},
            {"keyOtherSelect", 3}, {"keyResultSelect", "通过"}, {"topicindex", num}};
  }
  // The values are texts, as in an item's properties. Each Select flag adds one column; topicindex
  // has no flag and is present without them.
  const OJson allFlags = {{"topicNumOnePage", "3"},  {"keyTopicSelect", "true"}, {"key1Select", "true"},
                          {"key2Select", "true"},    {"key3Select", "true"},     {"keyOtherSelect", "true"},
                          {"keyResultSelect", "true"}};
};

TEST_F(ChildTopics, FieldsOfTheChildAtTheIndex) {
  cache.IndexChildTopic = 1;  // To_num 3
  // The index counts from 0 in cache order. Button one has 3 votes here and the divisor is still
  // 13, so 0x105A is 23%.
  EXPECT_EQ(Values({Item("0x101A"), Item("0x101B"), Item("0x101C"), Item("0x101D"), Item("0x101E"), Item("0x101F"),
                    Item("0x103A"), Item("0x102E"), Item("0x103B"), Item("0x102F"), Item("0x102A"), Item("0x102B"),
                    Item("0x102C"), Item("0x105A"), Item("0x105B"), Item("0x105C"), Item("0x105D")}),
            (OJson{{"0x101A", "赞成3"}, {"0x101B", 3}, {"0x101C", "反对"}, {"0x101D", 2}, {"0x101E", "弃权"},
                   {"0x101F", 1}, {"0x103A", "四"}, {"0x102E", 0}, {"0x103B", "五"}, {"0x102F", 1}, {"0x102A", 3},
                   {"0x102B", "通过"}, {"0x102C", "56.00"}, {"0x105A", "23%"}, {"0x105B", "15%"}, {"0x105C", "7%"},
                   {"0x105D", "23%"}}));
  cache.CurrentTopicChildTopic[1]->To_actualnum = 0;
  EXPECT_TRUE(LeftOut("0x105A"));
  // Seven children have the indexes 0 to 6, so these are the first values outside either end.
  for (int64_t index : {-1, 7}) {
    cache.IndexChildTopic = index;
    EXPECT_TRUE(LeftOut("0x101A"));
    EXPECT_TRUE(LeftOut("0x102C"));
  }
}

TEST_F(ChildTopics, TopicPageSortsTheCacheAndAddsAHeader) {
  // The button labels come from the first topic on the page, hence "赞成1"; the other headings are
  // fixed texts.
  const OJson header = {{"To_name", "议题名称"}, {"key1Select", "赞成1"}, {"key2Select", "反对"},
                        {"key3Select", "弃权"},  {"keyOtherSelect", "未按人数"}, {"keyResultSelect", "结果"}};
  // 0x106B before the page shows the cache order, after it the sorted order.
  OJson values = Values({Item("0x106B"), Item("0x106C", allFlags), Item("0x106B", {{"id", "again"}})});
  EXPECT_EQ(values["0x106C"], OJson::array({header, Row(1), Row(2), Row(3)}));
  // The sort is done on the cache itself and covers all seven topics, not just the page of three.
  EXPECT_EQ(TopicNums(cache.CurrentTopicChildTopic), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  // The value is a text that holds JSON, so it is parsed again. The second 0x106B item wrote over
  // the first, which is why the sorted order is seen.
  const OJson listed = OJson::parse(values["0x106B"].get<std::string>());
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[0]["to_num"], 1);
  EXPECT_EQ(listed[0]["to_voteresult_ch"], "通过");
  EXPECT_EQ(listed[0].size(), model::FieldCount<TTopic>());

  // An unsorted pair, read without a page request: 0x106B does not sort by itself.
  cache.CurrentTopicChildTopic = {cache.CurrentTopicChildTopic[6], cache.CurrentTopicChildTopic[0]};
  EXPECT_EQ(OJson::parse(Value(Item("0x106B")).get<std::string>())[0]["to_num"], 7);
}

TEST_F(ChildTopics, TopicPagesWithAndWithoutSelectFlags) {
  // Without flags there is no header row, and each row holds only its topicindex.
  EXPECT_EQ(Value(Item("0x106C", {{"topicNumOnePage", "3"}})),
            OJson::array({{{"topicindex", 1}}, {{"topicindex", 2}}, {{"topicindex", 3}}}));
  // Pages count from 0: page 2 with three topics a page starts after six, so only topic 7 is left.
  cache.IndexPageTopic = 2;
  OJson page = Value(Item("0x106C", allFlags));
  ASSERT_EQ(page.size(), 2u);  // header of topic 7, then its row
  EXPECT_EQ(page[0]["key1Select"], "赞成7");
  EXPECT_EQ(page[1], Row(7));
  // Page 3 would start after nine topics. Past the end the field is left out, not returned as an
  // empty array.
  cache.IndexPageTopic = 3;
  EXPECT_TRUE(Values({Item("0x106C", allFlags)}).empty());
  cache.IndexPageTopic = 0;
  // A page size that is not a number also leaves the field out.
  EXPECT_TRUE(Values({Item("0x106C", {{"topicNumOnePage", "x"}})}).empty());

  // A left-out page keeps the value of an earlier item of the same form.
  OJson values = Values({Item("0x106C", {{"topicNumOnePage", "1"}}), Item("0x106C", {{"topicNumOnePage", "0"}})});
  EXPECT_EQ(values["0x106C"], OJson::array({{{"topicindex", 1}}}));
}

// Every counter has a different value, so two swapped fields would show.
TEST_F(SpeechVote, VoteProgressCounters) {
  cache.FinishPerson = 4;
  cache.PartFinishPerson = 3;
  cache.NoPressPerson = 2;
  cache.VoteCursorTimer = 30;
  EXPECT_EQ(Values({Item("0x103C"), Item("0x103D"), Item("0x103E"), Item("0x1028")}),
            (OJson{{"0x103C", 4}, {"0x103D", 3}, {"0x103E", 2}, {"0x1028", 30}}));
}

}  // namespace
}  // namespace qiv::screen::test
