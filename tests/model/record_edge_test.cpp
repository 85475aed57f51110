/*
 * Checks reading and writing of records at their limits: key case, zones, bad values, nulls,
 * partial updates, table names and member counts. Filled gives a record recognisable values
 * through ForEachField, and RecaseKeys changes the case of its JSON keys; the round-trip helper
 * joins the two, so a key that fails to match shows up as a lost value. The other tests read small
 * JSON texts into a record and look at which members changed.
 */
#include <gtest/gtest.h>

#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::model {
namespace {

// Every member of r set to a value that differs from its empty value.
template <Record R>
R Filled() {
  R r{};
  // Raised before each use, so the first member gets 1 and no number is left at 0.
  int n = 0;
  ForEachField(r, [&](std::string_view, auto& m) {
    using T = std::decay_t<decltype(m)>;
    ++n;
    // The branches go by member type, and nested records are filled by recursion. A member of a
    // kind not listed here keeps its empty value, so a new kind needs its own branch to be covered
    // by the round trip.
    if constexpr (std::is_same_v<T, std::string>)
      m = "v" + std::to_string(n);
    else if constexpr (std::is_same_v<T, Time>)
      m = Time::FromUnix(1709598600 + n, 0, 8 * 3600);
    else if constexpr (std::is_arithmetic_v<T>)
      m = static_cast<T>(n);
    else if constexpr (std::is_same_v<T, TextList>)
      m = {"x", "y"};
    else if constexpr (Record<T>)
      m = Filled<T>();
    else if constexpr (IsCopyOnWrite<T>::value)
      m = Filled<typename T::element_type>();
  });
  return r;
}

// The JSON of r with every key folded to a case of its own.
template <class J>
J RecaseKeys(const J& j) {
  // Anything but an object, arrays included, is returned as it is, so keys inside array elements
  // keep their case.
  if (!j.is_object()) return j;
  J out = J::object();
  // Upper and lower case alternate from key to key, and each nested object starts again with
  // upper: keys "ab", "cd", "ef" become "AB", "cd", "EF".
  bool upper = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string key = it.key();
    for (char& c : key) c = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    upper = !upper;
    out[key] = RecaseKeys(it.value());
  }
  return out;
}

template <Record R>
void ExpectCaseInsensitiveRoundTrip() {
  SCOPED_TRACE(RecordInfo<R>::kName);
  const R original = Filled<R>();
  const OJson written = ToJson(original);
  R back{};
  ReadJson(RecaseKeys(Json::parse(written.dump())), back);
  // Comparing the written texts covers every written member at once. An unmatched key would leave
  // the empty value in back and make the texts differ.
  EXPECT_EQ(ToJson(back).dump(), written.dump());
}

TEST(RecordEdges, KeylessRecordsReadCompletelyWhateverTheCaseOfTheKeys) {
  ExpectCaseInsensitiveRoundTrip<T_AgendaPerson>();
  ExpectCaseInsensitiveRoundTrip<T_Agenda>();
  ExpectCaseInsensitiveRoundTrip<T_Congress>();
  ExpectCaseInsensitiveRoundTrip<T_Staff>();
  // TTopic writes its keys in lower case, but must accept them in other cases as well.
  ExpectCaseInsensitiveRoundTrip<TTopic>();
  ExpectCaseInsensitiveRoundTrip<TScreenform>();
}

TEST(RecordEdges, TimesKeepTheirZoneThroughARoundTrip) {
  T_AgendaPerson p;
  // The first time is 00:30 in UTC, so a reader or writer that converted zones would change the
  // text; both must come back exactly as they went in.
  ReadJson(Json::parse(R"({"AP_CheckInTime":"2024-03-05T08:30:00+08:00","AP_CheckOutTime":"2024-03-05T01:00:00Z"})"),
           p);
  const OJson j = ToJson(p);
  EXPECT_EQ(j["AP_CheckInTime"], "2024-03-05T08:30:00+08:00");
  EXPECT_EQ(j["AP_CheckOutTime"], "2024-03-05T01:00:00Z");
}

TEST(RecordEdges, ABadValueAnywhereFailsTheWholeObject) {
  // Each text is well-formed JSON, so the parse succeeds and the exception has to come from
  // ReadJson.
  const char* bad[] = {
      R"({"AP_StaffInfo":{"St_CreateTime":"2024-03-05 08:30:00"}})",  // space instead of T
      R"({"AP_CheckInTime":"2024-03-05T08:30:00"})",                  // no zone
      R"({"AP_CheckInTime":1709598600})",
      R"({"AP_VotePower":"1"})",
      R"({"AP_VotePower":18446744073709551615})",  // beyond a signed 64-bit member
      R"({"AP_StaffInfo":"none"})",
      R"({"AP_VotePower":true})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    T_AgendaPerson p;
    EXPECT_THROW(ReadJson(Json::parse(text), p), JsonReadError);
  }
  // The largest signed 64-bit value, 2^63 - 1, must still be read; the list above holds 2^64 - 1,
  // which does not fit.
  T_AgendaPerson p;
  ReadJson(Json::parse(R"({"AP_VotePower":9223372036854775807})"), p);
  EXPECT_EQ(p.AP_VotePower, INT64_MAX);
}

TEST(RecordEdges, ReadingIntoAFilledRecordChangesOnlyPresentMembers) {
  T_AgendaPerson p = Filled<T_AgendaPerson>();
  // The copy may share its staff record with p until the read changes it, so it also has to keep
  // the old values.
  const T_AgendaPerson before = p;
  // The nested object names only st_name and is merged into the existing staff record, not put in
  // its place. The null for AP_Status counts as no value.
  ReadJson(Json::parse(R"({"ap_checkstate":0,"AP_STAFFINFO":{"st_name":"李四"},"AP_Status":null})"), p);
  EXPECT_EQ(p.AP_CheckState, 0);
  EXPECT_EQ(p.AP_StaffInfo->St_Name, "李四");
  EXPECT_EQ(p.AP_StaffInfo->St_ViceCardNum, before.AP_StaffInfo->St_ViceCardNum);
  EXPECT_EQ(p.AP_Status, before.AP_Status);
  EXPECT_EQ(p.AP_CheckInTime, before.AP_CheckInTime);
  EXPECT_EQ(p.AP_ID, before.AP_ID);
}

TEST(RecordEdges, NullLeavesNestedRecordsAndTimes) {
  T_AgendaPerson p = Filled<T_AgendaPerson>();
  const std::string name = p.AP_StaffInfo->St_Name;
  // Null does not reset a nested record or a time: the filled values stay.
  ReadJson(Json::parse(R"({"AP_StaffInfo":null,"AP_CheckInTime":null})"), p);
  EXPECT_EQ(p.AP_StaffInfo->St_Name, name);
  EXPECT_FALSE(p.AP_CheckInTime.IsZero());
}

TEST(RecordEdges, KeyedRecordsUseLowerCaseKeys) {
  TTopic t;
  ReadJson(Json::parse(R"({"to_voteresult_ch":"通过","To_Name":"议题","id":"t1"})"), t);
  EXPECT_EQ(t.To_voteresult_CH, "通过");
  EXPECT_EQ(t.To_name, "议题");
  const OJson j = ToJson(t);
  EXPECT_TRUE(j.contains("to_voteresult_ch"));
  EXPECT_FALSE(j.contains("To_voteresult_CH"));
  // StructToMap uses the member names, so its first key is "Id" where ToJson writes "id".
  EXPECT_EQ(StructToMap(t).begin().key(), "Id");
}

// The schema prefix appears only when the type is exactly "postgres" or "kingbase"; "Postgres"
// with a capital gets the bare name, as does a record without settings.
TEST(TableName, SettingsStoreRule) {
  EXPECT_EQ(TScreen{}.TableName(), "t_screen");
  SettingsStore postgres;
  postgres.Set("database.dbtype", "postgres");
  postgres.Set("database.dbnames", "dbcongress");
  EXPECT_EQ(TScreen{}.TableName(postgres), "dbcongress.t_screen");
  // Each variant starts from a copy, so the schema name carries over and the postgres store keeps
  // its own type.
  SettingsStore kingbase = postgres;
  kingbase.Set("database.dbtype", "kingbase");
  EXPECT_EQ(TTopic{}.TableName(kingbase), "dbcongress.t_topic");
  SettingsStore capital = postgres;
  capital.Set("database.dbtype", "Postgres");
  EXPECT_EQ(TScreen{}.TableName(capital), "t_screen");
  // These checks need a process in which nothing has set the station's database settings.
  EXPECT_EQ(SettingsStore::Station().GetString("database.dbtype"), "");
  EXPECT_EQ(SettingsStore::Station().GetString("database.dbnames"), "");

  const std::pair<std::string, std::string> plain[] = {{TDicNation{}.TableName(), "t_dic_nation"},
                                                       {TDictionary{}.TableName(), "t_dictionary"},
                                                       {TScreen{}.TableName(), "t_screen"},
                                                       {TScreenform{}.TableName(), "t_screenform"},
                                                       {TScreenformevent{}.TableName(), "t_screenformevent"},
                                                       {TStaffcategory{}.TableName(), "t_staffcategory"},
                                                       {TStaffgroup{}.TableName(), "t_staffgroup"},
                                                       {TSysset{}.TableName(), "t_sysset"},
                                                       {TTopic{}.TableName(), "t_topic"}};
  for (const auto& [got, want] : plain) EXPECT_EQ(got, want);
}

// A record that gains or loses a listed member needs its number changed here as well.
TEST(RecordEdges, MemberCountsMatchTheRecordTables) {
  EXPECT_EQ(FieldCount<T_Congress>(), 21u);
  EXPECT_EQ(FieldCount<T_Agenda>(), 21u);
  EXPECT_EQ(FieldCount<T_AgendaPerson>(), 22u);
  EXPECT_EQ(FieldCount<T_StaffCategory>(), 11u);
  EXPECT_EQ(FieldCount<T_StaffGroup>(), 5u);
  EXPECT_EQ(FieldCount<T_Staff>(), 26u);
  EXPECT_EQ(FieldCount<TScreen>(), 13u);
  EXPECT_EQ(FieldCount<TScreenform>(), 14u);
  EXPECT_EQ(FieldCount<TScreenformevent>(), 13u);
  EXPECT_EQ(FieldCount<TSysset>(), 9u);
  EXPECT_EQ(FieldCount<TStaffcategory>(), 11u);
}

}  // namespace
}  // namespace qiv::model
