/*
 * Drives ConferenceApi against a scripted local HTTP server and checks both sides of the exchange:
 * the request that went out, and what the answer did to the cache, the view, the log and stdout.
 * The fixture's status_ and answer_ are the script: a test sets them, calls the api, then reads
 * the results through cache_.Lock(). Loading an agenda gets most of the attention, because one
 * answer updates many cache members under different rules and a bad one must change nothing. The
 * last tests leave the fixture behind to check the attendee element's round trip and servers that
 * refuse or never answer.
 */
#include "dal/ConferenceApi.h"

#include "dal/AgendaPersonElement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "ScriptedHttpServer.h"
#include "SilentServer.h"
#include "TestSupport.h"

namespace qiv::dal {
namespace {

using model::Json;
using test::RecordedRequest;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

// Counting tells an applied answer from a rejected one: a load that succeeds adds one refresh, a
// rejected one leaves the count as it was.
struct RecordingView final : StationView {
  std::atomic<int> refreshes{0};
  void RefreshAttendeeList() override { ++refreshes; }
};

// A complete roster element with all 22 keys. Tests for bad input start from it and break a single
// key, so a rejection can only come from that key.
Json Attendee(const std::string& id, const std::string& card) {
  return Json{{"Id", id},
              {"Ap_staffid", "st-" + id},
              {"Ap_name", "张三" + id},
              {"St_Image", "upload/staff/st-" + id + "/p.jpg"},
              {"St_ViceCardNum", card},
              {"St_ViceCardNuma", ""},
              {"St_ViceCardNumb", ""},
              {"Ap_codenum", "00" + id},
              {"Ap_checkintime", ""},
              {"Ap_checkouttime", ""},
              {"Ap_checkstate", 0},
              {"Ap_agendaid", "ag1"},
              {"AP_CardType", 1},
              {"AP_ReportPower", 1},
              {"AP_VotePower", 1},
              {"AP_SpeakPower", 0},
              {"AP_FirstSpeakPower", 0},
              {"AP_CallPower", 0},
              {"AP_SearchPower", 0},
              {"AP_Status", ""},
              {"AP_Remark", ""},
              {"AP_Moderator", 0}};
}

// A station working directory pointing at a scripted conference server.
class ConferenceApiTest : public ::testing::Test {
 protected:
  // The callback reads status_ and answer_ when a request arrives, so a test may change them
  // between calls. api_ is constructed before the body writes Config.ini, so the address in that
  // file can only be picked up after construction; the port is passed in directly.
  ConferenceApiTest()
      : server_([this](const RecordedRequest&) { return ScriptedResponse{status_, answer_}; }),
        api_(cache_, view_, dir_.path(), server_.port()) {
    dir_.Write("Config.ini", "[SeverData]\nServerIP = 127.0.0.1\n");
  }

  // Always wraps its argument in an object under "datarecord". Tests that need another outer
  // shape, or text that is not JSON, assign answer_ directly.
  void Answer(const Json& datarecord) { answer_ = Json{{"datarecord", datarecord}}.dump(); }

  // Runs f, expecting a fatal stop whose log line carries text.
  template <class F>
  void ExpectFatal(const std::string& text, F&& f) {
    // Turns a fatal stop into a FatalExit exception for this scope, so the test process lives on
    // to check the log. It must exist before f runs.
    test::ScopedFatalThrow fatalThrows;
    Log::Capture log;
    EXPECT_THROW(f(), FatalExit);
    EXPECT_NE(log.Text().find(text), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("FATAL"), std::string::npos) << log.Text();
  }

  // The declaration order matters, because members are built in this order and destroyed in
  // reverse. The server's callback reads status_ and answer_, and api_ is given cache_, view_, the
  // directory and the server's port, so each of those has to come first.
  test::TempDir dir_;
  int status_ = 200;
  std::string answer_;
  ScriptedHttpServer server_;
  localcache::LocalCache cache_;
  RecordingView view_;
  ConferenceApi api_;
};

TEST_F(ConferenceApiTest, GetAgendaLoadsTheWholeDatarecord) {
  Json second = Attendee("2", "87654321" "7e");
  second["Ap_checkintime"] = "2024-03-05T08:30:00+08:00";
  // A fractional number inside an attendee is accepted and cut towards zero: 1.9 is checked as 1
  // below.
  second["Ap_checkstate"] = 1.9;
  second["Ignored"] = "x";
  // Key case varies on purpose: "ID" and "id" both fill ID, and "ag_serial" fills Ag_Serial. In
  // these initializers a list of key-value pairs becomes an object and other lists become arrays,
  // so the extra braces around the SysSets entry make it a one-element array, while MDDictionary
  // is an object keyed by id.
  Answer({{"currentAgenda", {{"ID", "ag1"}, {"Ag_Name", "第一次全体会议"}, {"ag_serial", 2}}},
          {"currentCongress", {{"id", "co1"}, {"Co_Name", "代表大会"}}},
          {"agendaperson", {Attendee("1", "12345678" "7e"), second}},
          {"currentstatus", 3},
          {"MDDictionary", {{"d1", {{"id", "d1"}, {"dic_name", "党派"}}}}},
          {"MStIDStaffInfo", {{"st-1", {{"St_ID", "st-1"}, {"St_Name", "张三1"}}}}},
          {"MNations", {{"n1", {{"id", "n1"}, {"nationname", "汉族"}}}}},
          {"MGroups", {{"g1", {{"id", "g1"}, {"gr_name", "北京代表团"}}}}},
          {"MIDStaffCategory", {{"c1", {{"id", "c1"}, {"ca_votepower", 1}}}}},
          {"SysSets", {{{"id", "s1"}, {"sys_key", "k"}}}},
          {"AllSysSet", {{"k", {{"id", "s1"}, {"sys_key", "k"}}}}},
          {"AllScren", {{{"id", "door-demo-1"}, {"scr_sortid", 5555}}, {{"id", "door-demo-1"}, {"scr_sortid", 7}}}},
          {"AllScrenForm", {{{"id", "f1"}, {"sf_screenid", "door-demo-1"}, {"sf_z", 1.5}}}},
          {"AllScreenFormEvent", {{{"id", "e1"}, {"sfe_typename", "3"}}}}});

  ::testing::internal::CaptureStdout();
  api_.GetAgenda("ignored");
  const std::string out = ::testing::internal::GetCapturedStdout();

  const auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/vhwcapi/v1/web/api/service/congresscontrol/getpersonforcheckdoor");
  // The argument "ignored" does not reach the server; the body is an empty object whatever the
  // caller passes.
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[0].contentType, "application/json");
  EXPECT_NE(out.find("响应状态码: 200\n"), std::string::npos);
  EXPECT_NE(out.find("rawSlice"), std::string::npos);

  EXPECT_EQ(cache_.Lock()->CurrentAgenda.Ag_Name, "第一次全体会议");
  EXPECT_EQ(cache_.Lock()->CurrentAgenda.Ag_Serial, 2);
  EXPECT_EQ(cache_.Lock()->CurrentCongress.ID, "co1");
  EXPECT_EQ(cache_.Lock()->CurrentScreenSessionStatus, 3);
  ASSERT_EQ(cache_.Lock()->AllPerson.size(), 2u);
  ASSERT_EQ(cache_.Lock()->ALLAPinfo.size(), 2u);
  const auto& p1 = *cache_.Lock()->AllPerson[0];
  EXPECT_EQ(p1.AP_ID, "1");
  EXPECT_EQ(p1.AP_StaffID, "st-1");
  EXPECT_EQ(p1.AP_StaffInfo->St_Name, "张三1");
  EXPECT_EQ(p1.AP_StaffInfo->St_ViceCardNum, "123456787e");
  EXPECT_EQ(p1.AP_AgendaID, "ag1");
  EXPECT_TRUE(p1.AP_CheckInTime.IsZero());
  EXPECT_EQ(p1.AP_VotePower, 1);
  EXPECT_EQ(p1.AP_StaffInfo->St_ID, "");  // only the table's keys are read
  const auto& p2 = *cache_.Lock()->AllPerson[1];
  EXPECT_EQ(p2.AP_CheckState, 1);
  // The time comes back with the +08:00 offset it was sent with, not converted to UTC.
  EXPECT_EQ(p2.AP_CheckInTime.RFC3339(), "2024-03-05T08:30:00+08:00");

  cache_.Lock()->AllPerson[0]->AP_CheckState = 1;  // the two roster copies are distinct
  EXPECT_EQ(cache_.Lock()->ALLAPinfo[0].AP_CheckState, 0);

  EXPECT_EQ(cache_.Lock()->MDDictionary.at("d1").Dic_name, "党派");
  EXPECT_EQ(cache_.Lock()->MStIDStaffInfo.at("st-1").St_Name, "张三1");
  EXPECT_EQ(cache_.Lock()->MNations.at("n1").Nationname, "汉族");
  EXPECT_EQ(cache_.Lock()->MGroups.at("g1").Gr_name, "北京代表团");
  EXPECT_EQ(cache_.Lock()->MIDStaffCategory.at("c1").Ca_votepower, 1);
  ASSERT_EQ(cache_.Lock()->SysSets.size(), 1u);
  EXPECT_EQ(cache_.Lock()->AllSysSet.at("k").Id, "s1");
  ASSERT_EQ(cache_.Lock()->AllScren.size(), 2u);
  EXPECT_EQ(cache_.Lock()->MIDScren.at("door-demo-1").Scr_sortid, 7);  // later element wins
  ASSERT_EQ(cache_.Lock()->AllScrenForm.size(), 1u);
  EXPECT_EQ(cache_.Lock()->AllScrenForm[0].Sf_z, 1.5);
  ASSERT_EQ(cache_.Lock()->AllScreenFormEvent.size(), 1u);
  // One load gives exactly one refresh, however many attendees and tables it brought.
  EXPECT_EQ(view_.refreshes, 1);
}

// Seeds the cache with old values, then loads a sparse answer to pin the rule for each kind of
// member. Records such as CurrentAgenda change only in the keys that were sent, a map that was
// sent is merged key by key, and lists or maps that are absent end up empty.
TEST_F(ConferenceApiTest, GetAgendaMergesRecordsAndMapsAndEmptiesAbsentMembers) {
  cache_.Lock()->CurrentAgenda.Ag_Name = "旧议程";
  cache_.Lock()->CurrentAgenda.Ag_Remark = "keep";
  cache_.Lock()->CurrentCongress.Co_Name = "旧大会";
  cache_.Lock()->MDDictionary["old"].Dic_name = "old";
  cache_.Lock()->MDDictionary["d1"].Dic_describe = "replaced";
  cache_.Lock()->AllSysSet["k"].Sys_value = "v";
  cache_.Lock()->SysSets.resize(2);
  cache_.Lock()->MIDScren["s-old"].Scr_sortid = 1;
  cache_.Lock()->CurrentScreenSessionStatus = 27;
  Answer({{"currentAgenda", {{"ID", "ag2"}}},
          {"currentCongress", nullptr},
          {"MDDictionary", {{"d1", {{"id", "d1"}}}}},
          {"MGroups", nullptr},
          {"AllScren", {{{"id", "s-new"}}}}});

  api_.GetAgenda("");

  EXPECT_EQ(cache_.Lock()->CurrentAgenda.ID, "ag2");
  EXPECT_EQ(cache_.Lock()->CurrentAgenda.Ag_Name, "旧议程");
  EXPECT_EQ(cache_.Lock()->CurrentAgenda.Ag_Remark, "keep");
  // A record sent as null counts as not sent, so the old congress stays.
  EXPECT_EQ(cache_.Lock()->CurrentCongress.Co_Name, "旧大会");
  // An absent status keeps its previous value too; it is not reset to 0.
  EXPECT_EQ(cache_.Lock()->CurrentScreenSessionStatus, 27);
  ASSERT_EQ(cache_.Lock()->MDDictionary.size(), 2u);
  EXPECT_EQ(cache_.Lock()->MDDictionary.at("old").Dic_name, "old");
  EXPECT_EQ(cache_.Lock()->MDDictionary.at("d1").Dic_describe, "");  // an entry is replaced whole
  EXPECT_TRUE(cache_.Lock()->AllSysSet.empty());
  EXPECT_TRUE(cache_.Lock()->SysSets.empty());
  EXPECT_TRUE(cache_.Lock()->AllScrenForm.empty());
  // The seeded s-old plus s-new from the AllScren list.
  EXPECT_EQ(cache_.Lock()->MIDScren.size(), 2u);  // added to, never emptied
  EXPECT_TRUE(cache_.Lock()->AllPerson.empty());  // no "agendaperson": empty roster
}

// Each broken attendee stands second, behind a valid one, and next to a valid agenda and status.
// The old state can survive whole only if the entire roster is checked before anything is stored.
TEST_F(ConferenceApiTest, BadAttendeeKeepsThePreviousStateWhole) {
  Json noModerator = Attendee("2", "b");
  noModerator.erase("AP_Moderator");
  Json nullName = Attendee("2", "b");
  nullName["Ap_name"] = nullptr;
  Json numberAsText = Attendee("2", "b");
  numberAsText["AP_VotePower"] = "1";
  Json textAsNumber = Attendee("2", "b");
  textAsNumber["Id"] = 2;
  Json hugeNumber = Attendee("2", "b");
  // Far beyond what a 64-bit integer can hold. It is rejected, unlike the 1.9 above, which only
  // loses its fraction.
  hugeNumber["Ap_checkstate"] = 1e300;
  const std::vector<Json> broken = {noModerator, nullName, numberAsText, textAsNumber, hugeNumber, Json("x")};

  for (const Json& bad : broken) {
    SCOPED_TRACE(bad.dump());
    cache_.Lock().ReplaceRoster({model::T_AgendaPerson{.AP_ID = "old"}});
    cache_.Lock()->CurrentAgenda.Ag_Name = "old";
    cache_.Lock()->CurrentScreenSessionStatus = 1;
    cache_.Lock()->MGroups["g"].Gr_name = "keep";
    const int refreshesBefore = view_.refreshes;
    Answer({{"currentAgenda", {{"Ag_Name", "new"}}}, {"agendaperson", {Attendee("1", "a"), bad}}, {"currentstatus", 3}});

    Log::Capture log;
    // A bad attendee gives false and a log line, and the station goes on; the bodies in the next
    // test end in a fatal stop.
    EXPECT_FALSE(api_.GetAgenda(""));

    EXPECT_EQ(cache_.Lock()->CurrentAgenda.Ag_Name, "old");  // nothing of the answer is applied
    ASSERT_EQ(cache_.Lock()->AllPerson.size(), 1u);
    EXPECT_EQ(cache_.Lock()->AllPerson[0]->AP_ID, "old");
    EXPECT_EQ(cache_.Lock()->CurrentScreenSessionStatus, 1);
    // The answer carries no MGroups, so the surviving entry shows that the emptying of absent
    // members was skipped as well.
    EXPECT_EQ(cache_.Lock()->MGroups.size(), 1u);
    EXPECT_EQ(view_.refreshes, refreshesBefore);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("GetAgenda:"), std::string::npos) << lines[0];
  }
}

TEST_F(ConferenceApiTest, UndecodableAnswersAreFatal) {
  struct Case {
    std::string body, fatal;
  };
  // The texts follow the depth of the failure. The body must be a JSON object, so the valid array
  // [1,2] fails like plain garbage; then datarecord must be present and an object; then each
  // member must fit its type. A currentstatus of 1.5 is fatal here although an attendee's 1.9 is
  // cut, and the start time fails because RFC 3339 requires an offset.
  const std::vector<Case> cases = {
      {"not json", "JSON 解析失败: "},
      {"[1,2]", "JSON 解析失败: "},
      {R"({"datarecord": []})", "datarecord 类型断言失败"},
      {R"({"other": {}})", "datarecord 类型断言失败"},
      {R"({"datarecord": {"currentAgenda": {"Ag_StartTime": "2024-03-05 08:30:00"}}})", "JSON反序列化失败:"},
      {R"({"datarecord": {"currentCongress": "x"}})", "JSON反序列化失败:"},
      {R"({"datarecord": {"currentstatus": 1.5}})", "JSON反序列化失败:"},
      {R"({"datarecord": {"MNations": []}})", "JSON反序列化失败:"},
      {R"({"datarecord": {"AllScren": {}}})", "JSON反序列化失败:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer_ = c.body;
    ExpectFatal(c.fatal, [&] { api_.GetAgenda(""); });
  }
}

TEST_F(ConferenceApiTest, RawDumpMasksStaffPasswords) {
  Json a = Attendee("1", "a");
  // Attendee() does not produce this key, so it is added to put a password into the raw answer
  // that GetAgenda prints.
  a["St_PWD"] = "s3cret-pw";
  Answer({{"agendaperson", {a}}});
  ::testing::internal::CaptureStdout();
  api_.GetAgenda("");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("s3cret-pw"), std::string::npos);
  // The masking concerns the printed text only; the attendee is still loaded.
  EXPECT_EQ(cache_.Lock()->AllPerson.size(), 1u);
}

TEST_F(ConferenceApiTest, StaffListIsReadInOrder) {
  answer_ = R"({"list": [{"ID": "s2", "st_name": "李四", "St_Enabled": 1}, {"id": "s1"}]})";
  const auto staff = api_.GetAllStaffInfoAllCPCS().list;
  ASSERT_EQ(staff.size(), 2u);
  EXPECT_EQ(staff[0].ID, "s2");
  EXPECT_EQ(staff[0].St_Name, "李四");
  EXPECT_EQ(staff[1].ID, "s1");
  EXPECT_EQ(server_.Requests().at(0).target, "/vhwcapi/v1/web/api/service/tstaffinfo/getStaffViewNoPage");

  // An empty list, a missing one and a null one all mean no staff: no error and no fatal stop. Any
  // other type, such as the 5 below, is fatal.
  for (const char* empty : {R"({"list": []})", "{}", R"({"list": null})"}) {
    SCOPED_TRACE(empty);
    answer_ = empty;
    test::ScopedFatalThrow fatalThrows;
    const StaffList none = api_.GetAllStaffInfoAllCPCS();
    EXPECT_TRUE(none.list.empty());
    EXPECT_EQ(none.error, "");
  }
  answer_ = R"({"list": 5})";
  ExpectFatal("JSON 解析失败: ", [&] { api_.GetAllStaffInfoAllCPCS(); });
  answer_ = "<html>";
  ExpectFatal("JSON 解析失败: ", [&] { api_.GetAllStaffInfoAllCPCS(); });
}

TEST_F(ConferenceApiTest, PlainRequestsSendTheirBodiesAndPrintTheAnswer) {
  // An HTTP error status is not a request failure. The call completes with an empty error and
  // hands status and body back to the caller.
  status_ = 500;
  answer_ = "failed";
  model::T_Staff staff;
  staff.ID = "st-9";
  // The exact body comparison below proves that the password stays out: only the id and three
  // blank card numbers are sent.
  staff.St_PWD = "never-sent";
  struct Case {
    std::function<void()> call;
    std::string path, body;
  };
  // Paths are relative to kApiRoot. The quote in ap-"2 must arrive escaped as \", so the id cannot
  // break out of its JSON string.
  const std::vector<Case> cases = {
      {[&] { EXPECT_EQ(api_.UpdateStaffInfo(staff).error, ""); }, "tstaffinfo/clearCardNum",
       R"({"id":"st-9","st_vicecardnum":"","st_vicecardnuma":"","st_vicecardnumb":""})"},
      {[&] { EXPECT_EQ(api_.CheckinBatch("ap-1").status, 500); }, "congresscontrol/checkinBatch",
       R"({"updatebatchobj":[{"perid":"ap-1"}]})"},
      {[&] { EXPECT_EQ(api_.CheckoutBatch("ap-\"2").body, "failed"); }, "congresscontrol/checkoutBatch",
       R"({"updatebatchobj":[{"perid":"ap-\"2"}]})"},
      {[&] { api_.GetNowTime(); }, "congresscontrol/getnowtime", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::testing::internal::CaptureStdout();
    c.call();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "响应状态码: 500\n响应体: failed\n");
    // The server keeps the requests of all cases so far, so the latest one belongs to this call.
    const auto req = server_.Requests().back();
    EXPECT_EQ(req.target, std::string(kApiRoot) + c.path);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.contentType, "application/json");
  }
}

// Writes an attendee out and reads it back. The powers from CardType to SearchPower all have
// different values, so two swapped keys would show.
TEST(AgendaPersonElement, WrittenElementReadsBackEveryKeyedMember) {
  model::T_AgendaPerson p;
  p.AP_ID = "ap1", p.AP_AgendaID = "ag1", p.AP_StaffID = "st1", p.AP_CodeNum = "0001";
  p.AP_CardType = 2, p.AP_ReportPower = 3, p.AP_VotePower = 1, p.AP_SpeakPower = 4, p.AP_FirstSpeakPower = 5;
  p.AP_CallPower = 6, p.AP_SearchPower = 7, p.AP_CheckState = 1, p.AP_Moderator = 1;
  p.AP_Status = "1", p.AP_Remark = "备注";
  p.AP_CheckInTime = *Time::ParseRFC3339("2024-03-05T08:30:00+08:00");
  auto& s = p.AP_StaffInfo.Edit();
  s.St_Name = "王芳", s.St_Image = "upload/staff/st1/a.jpg", s.St_ViceCardNum = "123456787e";
  s.St_ViceCardNumA = "a", s.St_ViceCardNumB = "b";

  const Json element = Json(AgendaPersonElement(p));
  EXPECT_EQ(element.size(), 22u);
  EXPECT_EQ(element.at("Ap_checkouttime"), "");  // zero time: empty text
  const model::T_AgendaPerson back = ReadAgendaPerson(element);
  // Compares everything ToJson writes, so set only members above that have one of the 22 keys; a
  // member without a key would come back at its default.
  EXPECT_EQ(model::ToJson(back), model::ToJson(p));
}

// A conference server that refuses connections, and one that accepts and never
// answers: every request comes back with its error within the configured
// limits, logged at error level; nothing ends the station and the cache keeps
// its state.
TEST(ConferenceApiTransportFailure, EveryRequestReturnsItsErrorWithinTheLimit) {
  test::SilentServer silent;
  struct Server {
    const char* name;
    int port;
  };
  // The two servers fail at different stages: nothing listens on the free port, so connecting
  // fails, while the silent one accepts and leaves the request waiting for an answer until its
  // limit.
  for (const Server server : {Server{"refusing", test::FreeTcpPort()}, Server{"silent", silent.port()}}) {
    SCOPED_TRACE(server.name);
    test::TempDir dir;
    dir.Write("Config.ini", "[SeverData]\nServerIP = 127.0.0.1\n[Other]\nConnectTimeout = 0.5\nRequestTimeout = 0.5\n");
    localcache::LocalCache cache;
    cache.Lock().ReplaceRoster({model::T_AgendaPerson{.AP_ID = "kept"}});
    cache.Lock()->CurrentAgenda.Ag_Name = "kept";
    NullView view;
    ConferenceApi api(cache, view, dir.path(), server.port);
    // Brings the six calls to one form, where non-empty text means failure. GetAgenda returns only
    // a bool, so its failure is given a text here.
    const std::vector<std::function<std::string()>> calls = {
        [&] { return api.GetAgenda("") ? std::string() : std::string("failed"); },
        [&] { return api.GetAllStaffInfoAllCPCS().error; },
        [&] { return api.UpdateStaffInfo({}).error; },
        [&] { return api.CheckinBatch("a").error; },
        [&] { return api.CheckoutBatch("a").error; },
        [&] { return api.GetNowTime().error; }};
    for (size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(i);
      test::ScopedFatalThrow fatalThrows;
      Log::Capture log;
      const auto start = std::chrono::steady_clock::now();
      auto call = std::async(std::launch::async, calls[i]);
      // Bounded here so that a request without a limit fails the case instead of hanging it.
      ASSERT_EQ(call.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      EXPECT_NE(call.get(), "");
      // With both limits set to 0.5, three seconds leaves room for a slow machine and still
      // catches a call that ignores them.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
      EXPECT_NE(log.Text().find("请求错误: 请求失败: "), std::string::npos) << log.Text();
      EXPECT_NE(log.Text().find("ERROR"), std::string::npos) << log.Text();
    }
    // Checked after all six calls, so none of the failures may have touched the roster or the
    // agenda.
    ASSERT_EQ(cache.Lock()->AllPerson.size(), 1u);
    EXPECT_EQ(cache.Lock()->AllPerson[0]->AP_ID, "kept");
    EXPECT_EQ(cache.Lock()->CurrentAgenda.Ag_Name, "kept");
  }
}

}  // namespace
}  // namespace qiv::dal
