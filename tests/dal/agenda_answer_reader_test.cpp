// The agenda answer's large members are read from the parser's events, not
// from a tree: what they give must be what the tree reading gives.
#include "dal/AgendaAnswerReader.h"

#include <gtest/gtest.h>

#include "common/Http.h"

namespace qiv::dal {
namespace {

using model::Json;
using model::T_StaffInfo;

// The body read as the HTTP client leaves it (with room past its end for the
// parser to read ahead) and as a bare copy: both must read alike.
ScannedAgendaAnswer Scan(const std::string& text) {
  // Assigning text that fits the reserved capacity keeps that capacity, so the parser finds
  // kBodyReadAhead bytes of the string's own memory past the end. The bare copy asks for no such
  // room and must still give the same result.
  std::string roomy;
  roomy.reserve(text.size() + kBodyReadAhead);
  roomy.assign(text);
  ScannedAgendaAnswer scan = ScanAgendaAnswer(roomy);
  const ScannedAgendaAnswer bare = ScanAgendaAnswer(std::string(text));
  EXPECT_EQ(scan.syntaxError, bare.syntaxError);
  EXPECT_EQ(scan.rest, bare.rest);
  EXPECT_EQ(scan.rosterDump, bare.rosterDump);
  EXPECT_EQ(scan.roster.size(), bare.roster.size());
  // The scanned body dies on return here, as does the dumped text in ScanDatarecord, so a result
  // must hold its own copies and never point into the body.
  return scan;
}

ScannedAgendaAnswer ScanDatarecord(const Json& datarecord) {
  return ScanAgendaAnswer(Json{{"datarecord", datarecord}}.dump());
}

// The error text the tree reading gives for one staff map entry, empty when it reads.
std::string TreeError(const std::string& key, const Json& entry) {
  // Runs the same record reader the tree path uses, with the record name and map key passed in, so
  // its message can be compared word for word with staffError. Only JsonReadError is turned into
  // text; another exception fails the test.
  try {
    T_StaffInfo rec;
    model::detail::ReadValue(entry, rec, model::RecordInfo<T_StaffInfo>::kName, key);
  } catch (const model::JsonReadError& e) {
    return e.what();
  }
  return "";
}

TEST(AgendaAnswerReader, StaffEntriesReadAsFromATree) {
  // Beyond plain records, these cover member names in other letter case, nulls for text, number
  // and nested record, and unknown members whose inner St_Name or St_ID must not leak into the
  // record. The serial 18446744073709551 fits a signed 64-bit integer but lies above 2^54, where
  // doubles are 4 apart, so a detour through a double would change it. An empty object and a null
  // entry must still appear under their key.
  const std::vector<Json> entries = {
      Json::parse(R"({"St_ID":"s1","St_Name":"张三","St_Sex":1,"St_Enabled":0,
                      "StaffCategory":{"Ca_Name":"代表","Ca_VotePower":1},"StaffGroup":{"Gr_Name":"北京代表团"},
                      "St_CreateTime":"2024-03-05T08:30:00+08:00"})"),
      Json::parse(R"({"st_id":"s2","ST_NAME":"李四","staffgroup":{"gr_name":"上海","GR_SERIAL":3}})"),
      Json::parse(R"({"St_Name":null,"StaffCategory":null,"St_Serial":null})"),
      Json::parse(R"({"Extra":{"a":[1,{"St_Name":"no"}]},"List":[{"St_ID":"no"}],"St_ID":"s3","Tail":"x"})"),
      Json::parse(R"({"StaffCategory":{"Unknown":{"deep":[[]]},"Ca_Serial":9},"St_Serial":18446744073709551})"),
      Json::parse("{}"),
      nullptr,
  };
  for (const Json& entry : entries) {
    SCOPED_TRACE(entry.dump());
    const ScannedAgendaAnswer scan = ScanDatarecord({{"MStIDStaffInfo", {{"k", entry}}}});
    ASSERT_EQ(scan.staffError, "");
    ASSERT_TRUE(scan.staff.has_value());
    T_StaffInfo fromTree;
    model::detail::ReadValue(entry, fromTree, "T_StaffInfo", "k");
    // Comparing the serialised forms covers the nested category and group too, without needing an
    // equality operator on the record.
    EXPECT_EQ(model::ToJson(scan.staff->at("k")), model::ToJson(fromTree));
  }
}

// Thousands of staff records name a few categories and groups: equal ones
// share one body, and a change to one record's stays its own.
TEST(AgendaAnswerReader, EqualCategoriesAndGroupsShareOneBody) {
  const Json delegate = {{"Ca_Name", "代表"}, {"Ca_VotePower", 1}};
  const Json guest = {{"Ca_Name", "列席"}};
  const Json group = {{"Gr_Name", "北京代表团"}};
  ScannedAgendaAnswer scan = ScanDatarecord({{"MStIDStaffInfo",
                                              {{"a", {{"StaffCategory", delegate}, {"StaffGroup", group}}},
                                               {"b", {{"StaffCategory", guest}, {"StaffGroup", group}}},
                                               {"c", {{"StaffCategory", delegate}}},
                                               {"d", {{"St_Name", "无类别"}}}}}});
  ASSERT_TRUE(scan.staff.has_value());
  auto& staff = *scan.staff;
  // The addresses of the bodies are compared, not their values. Records a and c share a category
  // although b, with another one, stands between them, so sharing cannot depend on equal records
  // being neighbours.
  EXPECT_EQ(&*staff.at("a").StaffCategory, &*staff.at("c").StaffCategory);
  EXPECT_NE(&*staff.at("a").StaffCategory, &*staff.at("b").StaffCategory);
  EXPECT_EQ(&*staff.at("a").StaffGroup, &*staff.at("b").StaffGroup);
  EXPECT_EQ(staff.at("b").StaffCategory->Ca_Name, "列席");
  EXPECT_EQ(staff.at("c").StaffCategory->Ca_VotePower, 1);
  EXPECT_EQ(staff.at("d").StaffCategory->Ca_Name, "");

  // Edit must give c a body of its own before the change. Writing into the shared one would rename
  // the category of a as well.
  staff.at("c").StaffCategory.Edit().Ca_Name = "特邀";
  EXPECT_EQ(staff.at("a").StaffCategory->Ca_Name, "代表");
  EXPECT_EQ(staff.at("c").StaffCategory->Ca_Name, "特邀");
}

TEST(AgendaAnswerReader, UnreadableStaffEntriesGiveTheTreeReadingsError) {
  // Each entry breaks one rule: a wrong type for a number, text or nested record, a time without
  // the RFC 3339 "T" and offset, a fraction for an integer, 2^64-1 for a signed field, or an entry
  // that is no object at all.
  const std::vector<Json> entries = {
      Json::parse(R"({"St_Sex":"1"})"),
      Json::parse(R"({"St_Name":5})"),
      Json::parse(R"({"St_Name":{"a":1}})"),
      Json::parse(R"({"st_name":["x"]})"),
      Json::parse(R"({"St_CreateTime":"2024-03-05 08:30:00"})"),
      Json::parse(R"({"St_Enabled":1.5})"),
      Json::parse(R"({"St_Serial":18446744073709551615})"),
      Json::parse(R"({"StaffCategory":"x"})"),
      Json::parse(R"({"StaffCategory":[]})"),
      Json::parse(R"({"StaffCategory":{"Ca_VotePower":true}})"),
      Json("text"),
      Json::array({1}),
  };
  for (const Json& entry : entries) {
    SCOPED_TRACE(entry.dump());
    const std::string expected = TreeError("k", entry);
    // Without this, an entry that the tree reading accepts would compare two empty errors and
    // prove nothing.
    ASSERT_NE(expected, "");
    // The readable entry "a" comes along so that the error has to be found for the right key in a
    // map that is otherwise fine.
    const ScannedAgendaAnswer scan = ScanDatarecord({{"MStIDStaffInfo", {{"a", Json::object()}, {"k", entry}}}});
    EXPECT_EQ(scan.staffError, expected);
  }
}

TEST(AgendaAnswerReader, StaffMapThatIsNoObject) {
  struct Case {
    Json value;
    bool present;
    std::string error;
  };
  // Null counts as absent without an error, while an empty object gives a map that is present but
  // has no entries. Callers can therefore tell "no staff map" from "no staff".
  const std::vector<Case> cases = {
      {nullptr, false, ""},
      {Json::array({Json::object()}), false, "json: cannot unmarshal array into map of T_StaffInfo"},
      {"x", false, "json: cannot unmarshal string into map of T_StaffInfo"},
      {Json::object(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const ScannedAgendaAnswer scan = ScanDatarecord({{"MStIDStaffInfo", c.value}, {"MGroups", {{"g", 1}}}});
    EXPECT_EQ(scan.staff.has_value(), c.present);
    EXPECT_EQ(scan.staffError, c.error);
    EXPECT_EQ(scan.rest["datarecord"]["MGroups"], Json({{"g", 1}}));  // the rest stays a tree
  }
  EXPECT_FALSE(ScanDatarecord(Json::object()).staff.has_value());
}

TEST(AgendaAnswerReader, RosterDumpIsTheArrayWithPasswordsMasked) {
  const Json roster = Json::parse(R"([
      {"Id":"1","St_PWD":"s3cret","Nested":{"st_pwd":{"deep":"s3cret"},"keep":[1,-2,3.25,true,null]}},
      {"Id":"2","Text":"quote \" backslash \\ tab \t nl \n ctl \u0001 中文","ST_PWD":["s3cret",{"x":1}]},
      {"List":[{"St_Pwd":"s3cret"}],"Empty":{},"None":[]}
  ])");
  const ScannedAgendaAnswer scan = ScanDatarecord({{"agendaperson", roster}});

  // Masking goes by member name, in any letter case and at any depth, and replaces the whole
  // value. The object {"deep":"s3cret"} becomes one masked string, so nothing nested below a
  // password member survives.
  Json expected = roster;
  expected[0]["St_PWD"] = "******";
  expected[0]["Nested"]["st_pwd"] = "******";
  expected[1]["ST_PWD"] = "******";
  expected[2]["List"][0]["St_Pwd"] = "******";
  EXPECT_EQ(Json::parse(scan.rosterDump), expected) << scan.rosterDump;
  // Searches the raw text as well, because parsing keeps just the last of repeated members and
  // would hide a password left in an earlier one.
  EXPECT_EQ(scan.rosterDump.find("s3cret"), std::string::npos);
  EXPECT_FALSE(scan.rest["datarecord"].contains("agendaperson"));
}

TEST(AgendaAnswerReader, RepeatedMembersAndRecordsTakeTheLastOne) {
  // A repeated key counts as its last occurrence, as in a tree.
  const std::string element = R"({"Id":"1","Ap_staffid":"s","Ap_name":"n","St_Image":"","St_ViceCardNum":"c",)"
                              R"("St_ViceCardNuma":"","St_ViceCardNumb":"","Ap_codenum":"1","Ap_checkintime":"",)"
                              R"("Ap_checkouttime":"","Ap_checkstate":0,"Ap_agendaid":"a","AP_CardType":1,)"
                              R"("AP_ReportPower":0,"AP_VotePower":0,"AP_SpeakPower":0,"AP_FirstSpeakPower":0,)"
                              R"("AP_CallPower":0,"AP_SearchPower":0,"AP_Status":"","AP_Remark":"","AP_Moderator":0})";
  const std::string body = R"({"datarecord":{"agendaperson":[1],"MStIDStaffInfo":{"x":{}}},)"
                           R"("datarecord":{"agendaperson":[)" + element + "," + element +
                           R"(],"agendaperson":[)" + element + R"(],"MStIDStaffInfo":{"a":{"St_Name":"old"},"a":{}}}})";
  // The second datarecord replaces the first whole, so staff "x" and whatever [1] caused are gone.
  // Within it the second agendaperson replaces the two-element one, leaving one record. The later
  // "a":{} replaces the entry named "old" instead of merging with it, hence the empty name.
  const ScannedAgendaAnswer scan = ScanAgendaAnswer(body);
  EXPECT_EQ(scan.syntaxError, "");
  EXPECT_EQ(scan.rosterError, "");
  EXPECT_EQ(scan.roster.size(), 1u);
  ASSERT_TRUE(scan.staff.has_value());
  EXPECT_EQ(scan.staff->size(), 1u);
  EXPECT_EQ(scan.staff->at("a").St_Name, "");

  const std::string repeated = R"({"datarecord":{"agendaperson":[)" + element +
                               R"(]},"datarecord":{"agendaperson":"none"}})";
  // The last value wins even when it is no array: the record read from the first datarecord must
  // be dropped from both the roster and its dump.
  const ScannedAgendaAnswer none = ScanAgendaAnswer(repeated);
  EXPECT_TRUE(none.roster.empty());
  EXPECT_EQ(none.rosterDump, "[]");
}

TEST(AgendaAnswerReader, OnlyDatarecordsOwnMembersAreTakenAside) {
  // One agendaperson sits at the root and one inside currentAgenda. Neither is a direct member of
  // datarecord, so both stay in the rest and the roster dump remains an empty array.
  const Json body = {{"agendaperson", Json::array({1})},
                     {"datarecord", {{"currentAgenda", {{"agendaperson", Json::array({2})}}}}}};
  const ScannedAgendaAnswer scan = ScanAgendaAnswer(body.dump());
  EXPECT_EQ(scan.rest, body);
  EXPECT_EQ(scan.rosterDump, "[]");
  EXPECT_EQ(scan.rosterError, "");

  // The roster array is closed but the outermost brace is not, so a complete roster does not
  // excuse a body that is cut short.
  EXPECT_NE(ScanAgendaAnswer(R"({"datarecord":{"agendaperson":[{}]})").syntaxError, "");
  EXPECT_EQ(ScanAgendaAnswer("[1,2]").rest, Json::array({1, 2}));
}

TEST(AgendaAnswerReader, JsonReadsAsNlohmannReadsIt) {
  // The numbers sit at the limits: 2^64-1 is the largest unsigned integer, while one more, and one
  // below the signed minimum, can only be held as doubles. The repeated datarecord must lose
  // MGroups, not merge it. The bare 12 has no closing character, so the parser must stop at the
  // end of the text by itself.
  const std::vector<std::string> bodies = {
      R"({"n":[0,-0,7,-7,18446744073709551615,18446744073709551616,-9223372036854775809,1E2,-1.5e-3,0.1]})",
      R"({"\u0041\"k":"t\u00e9xt \"q\" \\ \/ \ud83d\ude00","b":[true,false,null],"e":{},"a":[]})",
      " {\n \"datarecord\" : {\n  \"MGroups\" : { \"g\" : [ 1 , \"x\" ] } ,\n  \"currentstatus\" : 2\n }\n}\n",
      R"({"datarecord":{"MGroups":{"g":1}},"datarecord":{"MNations":null}})",
      R"([1,"two",{"three":3}])",
      R"("text")",
      "12",
      "null",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const ScannedAgendaAnswer scan = Scan(body);
    EXPECT_EQ(scan.syntaxError, "");
    EXPECT_EQ(scan.rest, Json::parse(body));
  }
}

TEST(AgendaAnswerReader, TextThatIsNoJsonIsRefusedWithWhereAndWhy) {
  struct Case {
    std::string body, error;
  };
  // Offsets count from zero and point at the offending token. In the third case "tru" starts at
  // byte 37, after {"datarecord":{"agendaperson":[{"Id": has filled bytes 0 to 36. In the fourth
  // the colon after "a" is byte 34, since an array element takes no key.
  const std::vector<Case> cases = {
      {"<html><body>502 Bad Gateway</body></html>", "at byte 0: "},
      {"", "Empty"},
      {R"({"datarecord":{"agendaperson":[{"Id":tru}]}})", "at byte 37: not a JSON value"},
      {R"({"datarecord":{"agendaperson":["a":1]}})", "at byte 34: "},
      {R"({"datarecord":{"currenagendaid":"a":"b"}})", "at byte 35: "},
      {R"({"datarecord":{"MStIDStaffInfo":{"a":{"x":[1,]}}}})", "at byte 45: "},
      {R"({"datarecord":{"MStIDStaffInfo":{"a":{"St_Name":"\x"}}}})", "at byte 52: Problem while parsing a string"},
      {R"({"datarecord":{}}{"datarecord":{}})", "at byte 17: "},
      {R"({"datarecord":{"agendaperson":[]})", ""},
      {"{\"datarecord\":{\"x\":\"\xff\"}}", "UTF-8"},
      {"{\"datarecord\":{\"x\":\"a\tb\"}}", "escaped"},
      {R"({"datarecord":{"currentstatus":1e999}})", "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Confirms that nlohmann refuses the body too, so the reader is not held to be stricter than
    // the tree parser.
    ASSERT_FALSE(Json::accept(c.body));
    const ScannedAgendaAnswer scan = Scan(c.body);
    EXPECT_NE(scan.syntaxError, "");
    EXPECT_NE(scan.syntaxError.find(c.error), std::string::npos) << scan.syntaxError;
  }
}

// The reader recurses: nesting past its depth is refused, though JSON.
TEST(AgendaAnswerReader, DeepNestingIsRefused) {
  // The brackets balance, so this is well-formed JSON and depth is the one ground for refusing it.
  const std::string body = R"({"datarecord":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  EXPECT_NE(Scan(body).syntaxError.find("too deep"), std::string::npos);
  // The same depth inside a roster record. An object opening directly inside another is no JSON
  // either, so just the refusal is checked, not its wording.
  const std::string roster = R"({"datarecord":{"agendaperson":[{"Id":)" + std::string(100000, '{') + "}}";
  EXPECT_NE(Scan(roster).syntaxError, "");
}

// Keys and texts with escapes are read unescaped; the dump is compact and
// keeps each token as the body wrote it.
TEST(AgendaAnswerReader, RosterFromAnIndentedBodyWithEscapes) {
  const std::string element = R"({"\u0049d" : "1\"2", "Ap_staffid" : "s", "Ap_name" : "\u5f20\u4e09",
      "St_Image" : "a\/b.jpg", "St_ViceCardNum" : "", "St_ViceCardNuma" : "", "St_ViceCardNumb" : "",
      "Ap_codenum" : "7", "Ap_checkintime" : "2024-03-05T08:30:00+08:00", "Ap_checkouttime" : "", "Ap_checkstate" : 1,
      "Ap_agendaid" : "a", "AP_CardType" : 1, "AP_ReportPower" : 0, "AP_VotePower" : 1.9,
      "AP_SpeakPower" : 0, "AP_FirstSpeakPower" : 0, "AP_CallPower" : 0, "AP_SearchPower" : 0,
      "AP_Status" : "", "AP_Remark" : "", "AP_Moderator" : -0, "St_\u0050WD" : { "x" : [ 1 ] }})";
  const ScannedAgendaAnswer scan = Scan("{ \"datarecord\" : { \"agendaperson\" : [ " + element + " ] } }");
  ASSERT_EQ(scan.rosterError, "");
  ASSERT_EQ(scan.roster.size(), 1u);
  const model::T_AgendaPerson& p = *scan.roster[0];
  EXPECT_EQ(p.AP_ID, "1\"2");
  EXPECT_EQ(p.AP_StaffInfo->St_Name, "张三");
  EXPECT_EQ(p.AP_StaffInfo->St_Image, "a/b.jpg");
  // A fraction is cut off here, 1.9 giving 1, whereas the staff map refuses 1.5 for St_Enabled.
  EXPECT_EQ(p.AP_VotePower, 1);
  EXPECT_EQ(p.AP_CheckInTime, *Time::ParseRFC3339("2024-03-05T08:30:00+08:00"));

  Json expected = Json::array({Json::parse(element)});
  expected[0]["St_PWD"] = "******";
  EXPECT_EQ(Json::parse(scan.rosterDump), expected);
  // No key or value in the element contains a space, so one found here could only be the body's
  // indentation carried over.
  EXPECT_EQ(scan.rosterDump.find(' '), std::string::npos) << scan.rosterDump;
  // Parsing would turn the escape into a plain letter, so the key's spelling can only be checked
  // in the raw text.
  EXPECT_NE(scan.rosterDump.find(R"("\u0049d":"1\"2")"), std::string::npos) << scan.rosterDump;
}

}  // namespace
}  // namespace qiv::dal
