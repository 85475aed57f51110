/*
 * Checks the basic rules for turning records into JSON and back: how keys are matched, what null
 * does, which values are refused, and how ToJson and StructToMap name their keys. The JSON is
 * written out in the tests, so each rule can be read from its input.
 */
#include <gtest/gtest.h>

#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::model {
namespace {

TEST(RecordJson, CaseInsensitiveKeysFillKeylessRecords) {
  auto j = Json::parse(R"({"ap_id":"a1","AP_VOTEPOWER":1,"Ap_CheckInTime":"2024-03-05T08:30:00+08:00",
                           "ap_staffinfo":{"st_name":"张三","staffgroup":{"gr_name":"一团"}},"unknown":5})");
  T_AgendaPerson p;
  // This key is missing from the JSON, so the value set here must survive the read; the "unknown"
  // key must be skipped without an error.
  p.AP_CodeNum = "keep";
  ReadJson(j, p);
  EXPECT_EQ(p.AP_ID, "a1");
  EXPECT_EQ(p.AP_VotePower, 1);
  EXPECT_EQ(p.AP_CodeNum, "keep");
  EXPECT_EQ(p.AP_StaffInfo->St_Name, "张三");
  EXPECT_EQ(p.AP_StaffInfo->StaffGroup->Gr_Name, "一团");
  EXPECT_EQ(p.AP_CheckInTime.RFC3339(), "2024-03-05T08:30:00+08:00");
}

TEST(RecordJson, NullKeepsScalarsAndEmptiesLists) {
  T_Agenda a;
  a.Ag_Name = "议程";
  a.AllTopic = {"t1"};
  // The same null acts differently by member type: the string keeps its text, the list is emptied.
  ReadJson(Json::parse(R"({"Ag_Name":null,"AllTopic":null})"), a);
  EXPECT_EQ(a.Ag_Name, "议程");
  EXPECT_TRUE(a.AllTopic.empty());
}

TEST(RecordJson, BadTimeOrTypeFailsTheRead) {
  T_Agenda a;
  EXPECT_THROW(ReadJson(Json::parse(R"({"Ag_StartTime":"2024-03-05 08:30:00"})"), a), JsonReadError);
  EXPECT_THROW(ReadJson(Json::parse(R"({"Ag_Serial":"3"})"), a), JsonReadError);
  // A fraction is refused, not cut down to 1.
  EXPECT_THROW(ReadJson(Json::parse(R"({"Ag_Serial":1.5})"), a), JsonReadError);
}

TEST(RecordJson, KeyedRecordsWriteLowerCaseKeysAndStructToMapUsesNames) {
  TScreen s;
  s.Id = "door1";
  s.Scr_sortid = 5555;
  auto j = ToJson(s);
  EXPECT_EQ(j.begin().key(), "id");
  EXPECT_EQ(j["scr_sortid"], 5555);
  // A time that was not set is written as the first instant of year 1, not left out.
  EXPECT_EQ(j["scr_createtime"], "0001-01-01T00:00:00Z");
  auto m = StructToMap(s);
  EXPECT_EQ(m.begin().key(), "Id");
  EXPECT_EQ(m["Scr_sortid"], 5555);
  EXPECT_EQ(m.size(), FieldCount<TScreen>());
  TScreen back = FromJson<TScreen>(Json::parse(j.dump()));
  EXPECT_EQ(back.Scr_sortid, 5555);
  EXPECT_EQ(FieldCount<TTopic>(), 50u);
  EXPECT_EQ(FieldCount<T_StaffInfo>(), 28u);
}

}  // namespace
}  // namespace qiv::model
