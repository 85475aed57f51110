// The change run, the default run and the conference server time, with a
// recording pusher, a Config.ini in a temporary working directory and a
// loopback HTTP server standing in for the conference server.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "ScreenFixture.h"
#include "ScriptedHttpServer.h"
#include "SilentServer.h"
#include "screen/ScreenEngine.h"

namespace qiv::screen::test {
namespace {

using qiv::test::RecordedRequest;
using qiv::test::ScriptedHttpServer;
using qiv::test::ScriptedResponse;

// One recorded call: the message is stored as a copy, so later runs cannot change what a test
// examines.
struct Push {
  OJson resultmap;
  std::string usersid;
};

// Stands in for the real pusher and keeps the calls in order. The engine calls it from its worker
// while the test thread reads, so both sides take mu.
class RecordingPusher : public ScreenPusher {
 public:
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap& resultmap, const std::string& usersid) override {
    std::lock_guard lock(mu);
    pushes.push_back({resultmap, usersid});
  }
  // Returns a copy for the same reason; a test can hold on to it while further runs are pushed.
  std::vector<Push> Pushes() {
    std::lock_guard lock(mu);
    return pushes;
  }
  std::mutex mu;
  std::vector<Push> pushes;
};

// Builds form content with one item per field, numbered it1, it2 and so on in the order given.
// Every item gets the same layout values and the time format HH:mm:ss.
std::string Items(const std::vector<std::string>& fields) {
  std::string xml = "<DesignerItems>";
  int n = 0;
  for (const auto& f : fields)
    xml += "<DesignerItem><Left>10</Left><ID>it" + std::to_string(++n) + "</ID><BindingFieldID>" + f +
           "</BindingFieldID><FormatPar>HH:mm:ss</FormatPar><RowCount>1</RowCount><ColCount>3</ColCount>"
           "<Component_type>1</Component_type></DesignerItem>";
  return xml + "</DesignerItems>";
}

// Fixture with one engine over the session's cache. The base class takes the state lock in its
// constructor, and this constructor fills the screen records before releasing it. From then on
// tests must go through State() or their own lock.
class Engine : public ScreenSession {
 protected:
  Engine()
      : server([this](const RecordedRequest&) { return answer; }),
        engine(live, pusher, dir.path(), clock, {.serverTimePort = server.port()}) {
    WriteConfig("door-demo-1");
    cache.CurrentScreenSessionStatus = 1;
    cache.AllScren = {{.Id = "scr1", .Scr_sortid = 5555}, {.Id = "scr7", .Scr_sortid = 7}};
    // The engine consults both the list and the map by id, so the fixture keeps them alike; one
    // test changes the list alone to tell them apart.
    for (const auto& s : cache.AllScren) cache.MIDScren[s.Id] = s;
    cache.AllScrenForm = {{.Id = "F1",
                           .Sf_screenid = "scr1",
                           .Sf_typeid = 2,
                           .Sf_name = "报到",
                           .Sf_content = Items({"0x1000", "0x1068", "0x1096", "0x02", "0x01", "0x1271", "-1"}),
                           .Sf_width = 1920,
                           .Sf_bgcolor = "#000000",
                           .Sf_height = 1080,
                           .Sf_createtime = At("2024-03-01T10:00:00.5+08:00"),
                           .Sf_z = 1.5,
                           .Sf_serial = 3},
                          {.Id = "F7", .Sf_screenid = "scr7", .Sf_content = Items({"0x1000"})}};
    // Under status 1 just E1 leads to a push: E2 belongs to a screen of sort 7, E3 names no form,
    // and E4 is for status 3.
    cache.AllScreenFormEvent = {Event("E1", "scr1", "F1", "1"), Event("E2", "scr7", "F7", "1"),
                                Event("E3", "scr1", "", "1"), Event("E4", "scr1", "F1", "3")};
    // Both point at the entry of 张三, the first attendee in AllPerson.
    cache.CurrentPerson = cache.Currentreportper = cache.AllPerson[0];
    answer.body = R"({"list":"2025-06-23 09:02:08"})";
    locked.Unlock();  // the worker runs now: the tests lock for each step
  }

  static model::TScreenformevent Event(std::string id, std::string screen, std::string form, std::string status) {
    return {.Id = std::move(id), .Sfe_screenid = std::move(screen), .Sfe_sf_id = std::move(form),
            .Sfe_typename = std::move(status)};
  }
  void WriteConfig(const std::string& door) {
    // Writes the door name and the server address together, so changing the door leaves the engine
    // still able to find the loopback server.
    dir.Write("Config.ini", "[CheckInDoor]\nDoorName=" + door + "\n[SeverData]\nServerIP=127.0.0.1\n");
  }
  // Used as a temporary, the lock lasts until the end of the statement. Some tests call this while
  // they already hold the lock, so it must stay re-entrant for one thread.
  localcache::LocalCache::Locked State() { return live.Lock(); }
  // One change run, waited for.
  void Run() {
    // OnChangeProcess merely queues the run, so without WaitIdle the caller could look before
    // anything is pushed.
    engine.OnChangeProcess();
    engine.WaitIdle();
  }
  // Runs quietly (the runs print diagnostics on standard output).
  template <class F>
  std::string Quiet(F&& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  // The order of these members matters. The engine is built from the directory, the server's port
  // and the pusher, so they must come first; being last, it is also destroyed before them.
  qiv::test::TempDir dir;
  ScriptedResponse answer;
  ScriptedHttpServer server;
  RecordingPusher pusher;
  ScreenEngine engine;
};

TEST_F(Engine, ChangeRunPushesTheWholeMessageOfEachFormOfA5555Screen) {
  const std::string out = Quiet([&] { Run(); });
  const auto pushes = pusher.Pushes();
  ASSERT_EQ(pushes.size(), 1u);  // E2 is on a screen of another sort, E3 has no form
  EXPECT_EQ(pushes[0].usersid, "door-demo-1");

  // Properties that are empty or absent in the XML do not appear, apart from the numbers and
  // systemParContent.
  const OJson itemOne = {{"id", "it1"},      {"left", 10.0},         {"top", 0.0},
                         {"width", 0.0},     {"height", 0.0},        {"bindingFieldID", "0x1000"},
                         {"rowCount", "1"},  {"colCount", "3"},      {"component_type", "1"},
                         {"formatPar", "HH:mm:ss"}, {"systemParContent", ""}};
  // Seven items give six data entries, since "-1" stands for no binding. 0x02 shows the server's
  // answer in the item's format, 0x01 the station's clock in full, and the formid it6 is the sixth
  // item, the one bound to 0x1271.
  const OJson expected = {
      {"ScreenContent",
       {{"Id", "F1"}, {"Sf_screenid", "scr1"}, {"Sf_typeid", 2}, {"Sf_name", "报到"}, {"Sf_describe", ""},
        {"Sf_content", ""}, {"Sf_width", 1920}, {"Sf_bgcolor", "#000000"}, {"Sf_screenpath", ""},
        {"Sf_height", 1080}, {"Sf_createtime", "2024-03-01T10:00:00.5+08:00"},
        {"Sf_updatetime", "0001-01-01T00:00:00Z"}, {"Sf_z", 1.5}, {"Sf_serial", 3}}},
      {"ScreenData",
       {{"0x1000", "A"},
        {"0x1068", "您已报到"},
        {"0x1096",
         {{{"groupname", "第一组"}, {"groupshouldnum", 2}, {"grouparrivenum", 1}, {"groupnoarrivenum", 1}},
          {{"groupname", "第二组"}, {"groupshouldnum", 2}, {"grouparrivenum", 0}, {"groupnoarrivenum", 2}},
          {{"groupname", "第三组"}, {"groupshouldnum", 0}, {"grouparrivenum", 0}, {"groupnoarrivenum", 0}}}},
        {"0x02", "09:02:08"},
        {"0x01", "2024-03-05T09:00:08.25+08:00"},
        {"0x1271", {{{"pername", "张三"}, {"perimage", "PersonImage/S1.jpg"}, {"formid", "it6"}}}}}}};
  const OJson& pushed = pushes[0].resultmap;
  ASSERT_EQ(pushed["ScreenFromContent"].size(), 7u);
  EXPECT_EQ(model::Json(pushed["ScreenFromContent"][0]), model::Json(itemOne));
  // The item list was checked above by its size and first entry, so it is taken out before the
  // rest is compared as a whole.
  OJson rest = pushed;
  rest.erase("ScreenFromContent");
  EXPECT_EQ(model::Json(rest), model::Json(expected));
  // The cache keeps the message under the screen's id, equal to what was pushed.
  EXPECT_EQ(model::Json(State()->MScreenData.at("scr1")), model::Json(pushed));
  EXPECT_NE(out.find("当前时间： HH:mm:ss------09:02:08\n"), std::string::npos);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/vhwcapi/v1/web/api/service/congresscontrol/getnowtime");
  EXPECT_EQ(requests[0].body, "{}");
}

TEST_F(Engine, DefaultRunDiffersInThreeFields) {
  Quiet([&] { Run(); });
  // The default run pushes before it returns, so no WaitIdle is needed. Its return value is an
  // empty object, not the screen data.
  Quiet([&] { EXPECT_EQ(engine.TacitScreen(OJson::object()), OJson::object()); });
  const auto pushes = pusher.Pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(server.Requests().size(), 1u);  // the default run asks no server
  OJson change = pushes[0].resultmap["ScreenData"];
  OJson tacit = pushes[1].resultmap["ScreenData"];
  // Here the item's format is not applied and the station's clock appears in full.
  EXPECT_EQ(tacit["0x02"], "2024-03-05T09:00:08.25+08:00");
  EXPECT_EQ(tacit["0x1068"], "");
  EXPECT_EQ(tacit["0x1096"][0]["grouparrivenum"], 2);
  EXPECT_EQ(tacit["0x1271"].size(), 2u);  // the picture wall gains an entry in every run
  // The first three are the fields in which the two kinds of run differ. 0x1271 is listed because
  // it grows with every run, whatever its kind. Each is checked to differ and then removed, so
  // that the remainder can be compared as equal.
  for (const char* differing : {"0x02", "0x1068", "0x1096", "0x1271"}) {
    EXPECT_NE(change[differing], tacit[differing]) << differing;
    change.erase(differing);
    tacit.erase(differing);
  }
  EXPECT_EQ(model::Json(change), model::Json(tacit));
  OJson changeRest = pushes[0].resultmap;
  OJson tacitRest = pushes[1].resultmap;
  changeRest.erase("ScreenData");
  tacitRest.erase("ScreenData");
  EXPECT_EQ(changeRest, tacitRest);
}

TEST_F(Engine, EventsOfOneScreenPushInOrderAndTheLastStays) {
  // A second form on the same screen and status. Both are pushed in event order, but the cache has
  // one place per screen, so the second message replaces the first there.
  State()->AllScrenForm.push_back({.Id = "F2", .Sf_screenid = "scr1", .Sf_content = Items({"0x1001"})});
  State()->AllScreenFormEvent.push_back(Event("E5", "scr1", "F2", "1"));
  Quiet([&] { Run(); });
  const auto pushes = pusher.Pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].resultmap["ScreenContent"]["Id"], "F1");
  EXPECT_EQ(pushes[1].resultmap["ScreenContent"]["Id"], "F2");
  EXPECT_EQ(State()->MScreenData.at("scr1"), pushes[1].resultmap);
}

// The engine keeps its roster index between runs: check-ins must show at the
// next run, and a reload (or a staff record dropped without one) must not
// leave the walls reading the previous roster.
TEST_F(Engine, WallsFollowCheckInsAndReloadsBetweenRuns) {
  State()->AllScrenForm[0].Sf_content =
      "<DesignerItems><DesignerItem><ID>w</ID><BindingFieldID>0x1061</BindingFieldID><ShowStyle>1</ShowStyle>"
      "<TrendsStyle>0</TrendsStyle><BindingFieldPeopleType>2,5,12,21</BindingFieldPeopleType></DesignerItem>"
      "<DesignerItem><ID>g</ID><BindingFieldID>0x1096</BindingFieldID></DesignerItem></DesignerItems>";
  // One run reduced to what matters here: the names on the wall in display order, and the arrivals
  // per group in the order G1, G2, G3.
  auto run = [&] {
    Quiet([&] { Run(); });
    const OJson data = pusher.Pushes().back().resultmap["ScreenData"];
    std::vector<std::string> names;
    for (const auto& e : data["0x1061"]) names.push_back(e["pername"]);
    std::vector<int64_t> arrivedPerGroup;
    for (const auto& g : data["0x1096"]) arrivedPerGroup.push_back(g["grouparrivenum"]);
    return std::pair{names, arrivedPerGroup};
  };
  using Seen = std::pair<std::vector<std::string>, std::vector<int64_t>>;
  // The latest check-in comes first: 09:00:09, 09:00:05, 09:00:01. 赵六 is listed although AllPerson
  // has the check-out, because that change did not reach the list the wall reads.
  EXPECT_EQ(run(), (Seen{{"赵六", "张三", "李四"}, {1, 0, 0}}));

  State()->ALLAPinfo[2].AP_CheckState = 1;  // 王五 checks in, no reload
  // Later than all the others, so 王五 has to move to the front.
  State()->ALLAPinfo[2].AP_CheckInTime = At("2024-03-05T09:00:20+08:00");
  EXPECT_EQ(run(), (Seen{{"王五", "赵六", "张三", "李四"}, {1, 1, 0}}));

  // The staff record goes in before the roster that refers to it. Of the new roster only 孙七 is
  // checked in, so the wall shrinks to one name and just G3 has an arrival.
  State()->MStIDStaffInfo["S7"] = Staff("S7", "孙七", "2", "G3");
  auto b1 = Attendee("B1", "S7", "010", 1);
  b1.AP_CheckInTime = At("2024-03-05T09:01:00+08:00");
  State().ReplaceRoster({b1, Attendee("B2", "S1", "011", 0)});
  EXPECT_EQ(run(), (Seen{{"孙七"}, {0, 0, 1}}));

  // Without the staff record the attendee has neither a name nor a group, so both results must
  // drop it although the roster still lists the check-in.
  State()->MStIDStaffInfo.erase("S7");
  EXPECT_EQ(run(), (Seen{{}, {0, 0, 0}}));
}

TEST_F(Engine, UnreadableFormIsPushedEmpty) {
  // The event names a form that is not in the list. The run still pushes: the items are null
  // instead of an empty array, the data is an empty object, and the form record has default
  // values.
  State()->AllScreenFormEvent = {Event("E1", "scr1", "missing", "1")};
  const std::string out = Quiet([&] { Run(); });
  EXPECT_EQ(out.rfind("error: ", 0), 0u);
  const auto pushes = pusher.Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  const OJson& pushed = pushes[0].resultmap;
  EXPECT_TRUE(pushed["ScreenFromContent"].is_null());
  EXPECT_EQ(pushed["ScreenData"], OJson::object());
  EXPECT_EQ(pushed["ScreenContent"]["Id"], "");
  EXPECT_EQ(pushed["ScreenContent"]["Sf_width"], 0);
  EXPECT_EQ(pushed["ScreenContent"]["Sf_createtime"], "0001-01-01T00:00:00Z");
  // All fourteen fields are present, so the receiver sees the same shape as for a real form.
  EXPECT_EQ(pushed["ScreenContent"].size(), 14u);
  EXPECT_TRUE(State()->MScreenData.contains(""));

  State()->AllScrenForm.clear();  // nothing cached: no reader message, same push
  EXPECT_EQ(Quiet([&] { Run(); }), "");
  EXPECT_EQ(pusher.Pushes().size(), 2u);
}

TEST_F(Engine, FormOfAnotherScreenIsReportedAndKeyedByItsOwnScreen) {
  // The event says scr1 and the form says elsewhere. The mismatch prints a line of dashes but does
  // not stop the push, and the message is stored under the form's screen.
  State()->AllScrenForm[0].Sf_screenid = "elsewhere";
  State()->AllScrenForm[0].Sf_content = Items({"0x1000"});
  const std::string out = Quiet([&] { Run(); });
  EXPECT_EQ(out, "--------\n");
  ASSERT_EQ(pusher.Pushes().size(), 1u);
  EXPECT_TRUE(State()->MScreenData.contains("elsewhere"));
  EXPECT_FALSE(State()->MScreenData.contains("scr1"));
}

TEST_F(Engine, RecipientIsReadFromTheConfigurationAtEachRun) {
  State()->AllScrenForm[0].Sf_content = Items({"0x1000"});
  Run();
  // The same engine is used for both runs, so the new name can only arrive if the file is read
  // again.
  WriteConfig("door-2");
  Run();
  const auto pushes = pusher.Pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].usersid, "door-demo-1");
  EXPECT_EQ(pushes[1].usersid, "door-2");
}

TEST_F(Engine, ScreenMustAlsoBe5555InTheScreenList) {
  State()->AllScren[0].Scr_sortid = 1;  // MIDScren still says 5555
  Quiet([&] { Run(); });
  EXPECT_TRUE(pusher.Pushes().empty());
  // The screen is skipped altogether: nothing is stored in the cache either.
  EXPECT_TRUE(State()->MScreenData.empty());
}

TEST_F(Engine, FailureInsideTheRunEndsItWithTwoLogLines) {
  struct FailingPusher : ScreenPusher {
    int calls = 0;
    void ServerSendHTMLScreenDataChange(const localcache::AnyMap&, const std::string&) override {
      ++calls;
      throw std::runtime_error("boom");
    }
  } failing;
  State()->AllScrenForm[0].Sf_content = Items({"0x1000"});
  // A second event for the same status gives the run another form to push after the failing one.
  State()->AllScreenFormEvent.push_back(Event("E5", "scr1", "F1", "1"));
  // The pusher is fixed at construction, so this test needs an engine of its own, sharing the
  // fixture's state and configuration.
  ScreenEngine broken(live, failing, dir.path(), clock);
  Log::Capture log;
  broken.OnChangeProcess();
  // Returning from here shows that the exception stays inside the worker and that the run still
  // counts as finished.
  broken.WaitIdle();
  EXPECT_EQ(failing.calls, 1);  // the second form is not pushed
  const std::string text = log.Text();
  // One failure is logged at two levels, and the texts differ in the blanks after the colon.
  EXPECT_NE(text.find("[-INFO-] [-错误信息OnChangeProcess:  boom-]"), std::string::npos);
  EXPECT_NE(text.find("[-ERROR-] [-错误信息OnChangeProcess:boom-]"), std::string::npos);
}

TEST_F(Engine, DefaultRunPushesEveryScreenOfTheStatusWhateverTheId) {
  State()->AllScren.push_back({.Id = "scr2", .Scr_sortid = 5555});
  {
    auto state = State();
    state->MIDScren["scr2"] = state->AllScren.back();
  }
  State()->AllScrenForm.push_back({.Id = "F2", .Sf_screenid = "scr2", .Sf_content = Items({"0x1001"})});
  State()->AllScreenFormEvent.push_back(Event("E5", "scr2", "F2", "1"));
  Quiet([&] { engine.TacitScreen({{"id", "scr1"}}); });
  EXPECT_EQ(pusher.Pushes().size(), 2u);
  Quiet([&] { engine.TacitScreen({{"id", nullptr}}); });
  EXPECT_EQ(pusher.Pushes().size(), 4u);

  Log::Capture log;
  EXPECT_EQ(engine.TacitScreen({{"id", 5}}), OJson::object());
  EXPECT_EQ(pusher.Pushes().size(), 4u);
  EXPECT_NE(log.Text().find("[-ERROR-] [-TacitScreen:"), std::string::npos);
}

TEST_F(Engine, ChangeRunsAreQueuedAndComputedUnderTheStateLock) {
  State()->AllScrenForm[0].Sf_content = Items({"0x1000"});
  auto hold = live.Lock();
  engine.OnChangeProcess(hold);  // returns at once while the caller holds the lock
  auto other = std::async(std::launch::async, [&] { engine.TacitScreen(OJson::object()); });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(pusher.Pushes().empty());
  hold.Unlock();
  other.get();
  engine.WaitIdle();
  EXPECT_EQ(pusher.Pushes().size(), 2u);
}

// A read is applied before its journal record is on disk: the run is
// computed meanwhile but pushed only once the record is there; a run whose
// state held no such read does not wait.
TEST_F(Engine, ARunIsPushedOnlyOnceTheCheckInsItShowsAreOnDisk) {
  State()->AllScrenForm[0].Sf_content = Items({"0x1000"});
  // The hold is taken under the same lock as the check-in it stands for, so a run that sees the
  // check-in also finds the hold.
  localcache::DurableShows::Hold onItsWay = [&] {
    auto held = live.Lock();
    held->AllPerson[1]->AP_CheckState = 1;
    return live.Shows().Take();
  }();
  engine.OnChangeProcess();
  // Gives the worker time to compute, so that an empty list means that the push is being held back
  // and not merely late.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(pusher.Pushes().empty());
  onItsWay.Release();
  engine.WaitIdle();
  EXPECT_EQ(pusher.Pushes().size(), 1u);

  localcache::DurableShows::Hold stuck = [&] {
    auto held = live.Lock();
    return live.Shows().Take();
  }();
  engine.OnChangeProcess();
  // Lets the worker reach its wait before Stop is called. The hold is still in place then, so Stop
  // returning shows that it does not depend on the disk.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  engine.Stop();  // a run waiting for the disk ends with the engine, unpushed
  EXPECT_EQ(pusher.Pushes().size(), 1u);
}

// A run shows the counters of its latest request: counts a conference server
// sends afterwards (a client gate takes them without a push) are not shown by
// a run that starts later, and stay in the state.
TEST_F(Engine, ARunShowsTheCountersItWasRequestedWith) {
  State()->AllScrenForm[0].Sf_content = Items({"0x1102", "0x1103"});
  {
    auto hold = live.Lock();  // the worker waits for the lock meanwhile
    hold->ArriveNum = 5, hold->NoArriveNum = 15;
    engine.OnChangeProcess(hold);
    hold->ArriveNum = 7, hold->NoArriveNum = 13;  // a read's recount, with its own request
    engine.OnChangeProcess(hold);
    hold->ArriveNum = 3, hold->NoArriveNum = 17;  // the server's older counts, no request
  }
  engine.WaitIdle();
  const auto pushes = pusher.Pushes();
  ASSERT_FALSE(pushes.empty());
  OJson shown = pushes.back().resultmap["ScreenData"];
  EXPECT_EQ(shown["0x1102"], 7);
  EXPECT_EQ(shown["0x1103"], 13);
  EXPECT_EQ(State()->ArriveNum, 3);
  EXPECT_EQ(State()->NoArriveNum, 17);
}

// Waiting runs of one status and roster become one run; runs of another
// status keep their place, each with the status it was requested with.
TEST_F(Engine, WaitingRunsCoalesceOnlyWithinTheSameStatusAndRoster) {
  State()->AllScrenForm.push_back({.Id = "F3", .Sf_screenid = "scr1", .Sf_content = Items({"0x1000"})});
  State()->AllScrenForm[0].Sf_content = Items({"0x1000"});
  State()->AllScreenFormEvent = {Event("E1", "scr1", "F1", "1"), Event("E3", "scr1", "F3", "3")};
  {
    auto hold = live.Lock();  // the worker waits for the lock meanwhile
    for (int status : {1, 1, 1, 3, 3, 1}) {
      hold->CurrentScreenSessionStatus = status;
      engine.OnChangeProcess(hold);
    }
  }
  engine.WaitIdle();
  std::vector<std::string> forms;
  for (const auto& p : pusher.Pushes()) forms.push_back(p.resultmap["ScreenContent"]["Id"]);
  // The first request may already have started before the lock was taken.
  if (forms.size() == 4) forms.erase(forms.begin());
  EXPECT_EQ(forms, (std::vector<std::string>{"F1", "F3", "F1"}));
}

// The meeting end asks for a run and disposes the content at once: the run
// still shows the roster of its moment, even when it starts after the dispose.
TEST_F(Engine, RunRequestedBeforeADisposeShowsTheStateBeforeIt) {
  State()->AllScrenForm[0].Sf_content = Items({"0x1096", "0x1000"});
  {
    auto hold = live.Lock();
    hold->CurrentScreenSessionStatus = 1;
    engine.OnChangeProcess(hold);
    hold.DisposeContent();
    hold->CurrentScreenSessionStatus = 3;
  }
  Quiet([&] { engine.WaitIdle(); });
  const auto pushes = pusher.Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  const OJson& data = pushes[0].resultmap["ScreenData"];
  EXPECT_EQ(data["0x1000"], "A");
  ASSERT_EQ(data["0x1096"].size(), 3u);
  EXPECT_EQ(data["0x1096"][0]["groupshouldnum"], 2);
  EXPECT_TRUE(State()->AllPerson.empty());
  EXPECT_TRUE(State()->MScreenData.contains("scr1"));
}

TEST_F(Engine, DemoScreensPushOneFormForEachStatus) {
  const auto demo = qiv::test::SourceDir() / "demo" / "conference";
  // The fixture's screens, forms and events are replaced by the demo records from the source tree,
  // so this test checks those files as much as the engine.
  auto load = [&](const char* file) { return OJson::parse(qiv::test::ReadFile(demo / file)); };
  State()->AllScren.clear();
  State()->MIDScren.clear();
  for (const auto& j : load("screens.json")) State()->AllScren.push_back(model::FromJson<model::TScreen>(j));
  // Rebuilt from the list so that both views of the screens agree.
  for (const auto& s : State()->AllScren) State()->MIDScren[s.Id] = s;
  State()->AllScrenForm.clear();
  for (const auto& j : load("screenforms.json")) State()->AllScrenForm.push_back(model::FromJson<model::TScreenform>(j));
  State()->AllScreenFormEvent.clear();
  for (const auto& j : load("screenformevents.json"))
    State()->AllScreenFormEvent.push_back(model::FromJson<model::TScreenformevent>(j));

  std::set<std::string> componentTypes;
  // Each status must add exactly one push, which the total of four after the loop confirms. The
  // component types are gathered over all four forms.
  for (int status : {0, 1, 3, 27}) {
    SCOPED_TRACE(status);
    State()->CurrentScreenSessionStatus = status;
    Quiet([&] { Run(); });
    const auto pushes = pusher.Pushes();
    ASSERT_FALSE(pushes.empty());
    const OJson& pushed = pushes.back().resultmap;
    EXPECT_EQ(pushes.back().usersid, "door-demo-1");
    ASSERT_TRUE(pushed["ScreenFromContent"].is_array());
    for (const auto& item : pushed["ScreenFromContent"]) {
      componentTypes.insert(item["component_type"].get<std::string>());
      const std::string field = item["bindingFieldID"];
      // An item is either unbound, marked by "-1", or must name a field the program knows; a
      // mistyped field in the demo files is caught here.
      EXPECT_TRUE(field == "-1" || IsBindingField(field)) << field;
    }
  }
  EXPECT_EQ(pusher.Pushes().size(), 4u);
  EXPECT_EQ(componentTypes.size(), 14u);
}

// ---- conference server time ----

TEST_F(Engine, ServerTimeAnswers) {
  // A missing, null or malformed time counts as an answer and gives the zero time, not a failure.
  // 2024-02-29 is a real date and is accepted; 2025-02-29 and the hour 24 do not exist, and a
  // two-digit year or a T in the middle does not fit the layout.
  const struct {
    const char* body;
    Time expected;
  } cases[] = {{R"({"list":"2025-06-23 09:02:08"})", At("2025-06-23T09:02:08Z")},
               {R"({"list":"2024-02-29 23:59:59","other":1})", At("2024-02-29T23:59:59Z")},
               {"{}", Time()},
               {"null", Time()},
               {R"({"list":null})", Time()},
               {R"({"list":"2025-06-23T09:02:08"})", Time()},
               {R"({"list":"2025-02-29 09:02:08"})", Time()},
               {R"({"list":"2025-06-23 24:00:00"})", Time()},
               {R"({"list":"25-06-23 09:02:08"})", Time()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer.body = c.body;
    answer.status = 500;  // not looked at
    std::optional<Time> got;
    const std::string out = Quiet([&] { got = engine.GetNowTimeCPCS(); });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.expected);
    // The text carries no zone and is taken as UTC, so its digits are kept unchanged.
    EXPECT_EQ(got->Offset(), 0);
    EXPECT_EQ(out, std::string("响应状态码: 500\n响应体: ") + c.body + "\n");
  }
}

// A restarting conference server may answer with an error page, or not at
// all: the failure is logged and the run shows the station's clock.
TEST_F(Engine, ServerTimeFailuresShowTheStationClock) {
  // Here no time results at all: the body is not JSON, or it has a JSON type other than the
  // expected one. Unlike the zero time above, this empty result makes the run fall back to the
  // station's clock.
  const struct {
    const char* body;
    const char* logged;
  } cases[] = {{R"({"list":5})", "GetNowTimeCPCS:JSON 解析失败: "},
               {R"({"list":{"a":1}})", "GetNowTimeCPCS:JSON 解析失败: "},
               {"[1]", "GetNowTimeCPCS:JSON 解析失败: "},
               {"<html><body>502 Bad Gateway</body></html>", "GetNowTimeCPCS:JSON 解析失败: "},
               {"", "GetNowTimeCPCS:JSON 解析失败: "}};
  State()->AllScrenForm[0].Sf_content = Items({"0x02"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer.body = c.body;
    Log::Capture log;
    // Asked directly first, then through a run, since the run must still push after the failure.
    Quiet([&] { EXPECT_FALSE(engine.GetNowTimeCPCS().has_value()); });
    Quiet([&] { Run(); });
    EXPECT_NE(log.Text().find(std::string("[-ERROR-] [-") + c.logged), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("FATAL"), std::string::npos);
    // The fixture's clock stands at 09:00:08.25, shown here in the item's format without the
    // fraction.
    EXPECT_EQ(pusher.Pushes().back().resultmap["ScreenData"]["0x02"], "09:00:08");
  }

  qiv::test::SilentServer silent;
  // Short timeouts keep the test quick when no answer comes. Door and address are repeated because
  // this replaces the fixture's configuration.
  dir.Write("Config.ini", "[CheckInDoor]\nDoorName=door-demo-1\n[SeverData]\nServerIP=127.0.0.1\n"
                          "[Other]\nConnectTimeout=0.3\nRequestTimeout=0.3\n");
  for (int port : {qiv::test::FreeTcpPort(), silent.port()}) {
    // The port is set at construction, so each case builds its own engine. The pusher is shared
    // with the earlier cases, hence the count is compared with the one taken before the run.
    ScreenEngine unanswered(live, pusher, dir.path(), clock, {.serverTimePort = port});
    Log::Capture log;
    const size_t before = pusher.Pushes().size();
    Quiet([&] {
      unanswered.OnChangeProcess();
      unanswered.WaitIdle();
    });
    ASSERT_EQ(pusher.Pushes().size(), before + 1);
    EXPECT_EQ(pusher.Pushes().back().resultmap["ScreenData"]["0x02"], "09:00:08");
    EXPECT_NE(log.Text().find("[-ERROR-] [-GetNowTimeCPCS:请求错误: 请求失败: "), std::string::npos) << log.Text();
  }
}

}  // namespace
}  // namespace qiv::screen::test
