// The dispatcher with its remote parts misbehaving on real sockets: a
// conference server that never answers its time requests, one whose agenda
// answer times out, and a database that accepts and never answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "DispatcherFixture.h"
#include "ScriptedHttpServer.h"
#include "SilentServer.h"
#include "core/Station.h"
#include "dal/AgendaPersonElement.h"
#include "dal/AgendaPersonWriter.h"
#include "dal/ConferenceApi.h"
#include "dal/Database.h"
#include "screen/ScreenEngine.h"

namespace qiv::core::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct CountingPusher : screen::ScreenPusher {
  std::atomic<int> pushes{0};
  void ServerSendHTMLScreenDataChange(const localcache::AnyMap&, const std::string&) override { ++pushes; }
};

template <class F>
Clock::duration Timed(F&& f) {
  const auto start = Clock::now();
  f();
  return Clock::now() - start;
}

// Waits up to `limit` for pred.
template <class P>
bool Eventually(P&& pred, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

device::SeatChangeEventArg Packet(uint8_t cmd, int64_t constant, const std::string& data) {
  device::SeatChangeEventArg ev;
  ev.CMD = cmd;
  ev.Value_ExtraInt = constant;
  ev.Value_ExtraStr = data;
  ev.IPAddress = "10.0.0.9";
  return ev;
}

// A screen form of status 1 showing the conference server's time.
void ServerTimeScreen(localcache::LocalCache& cache) {
  auto state = cache.Lock();
  state->CurrentScreenSessionStatus = 1;
  state->AllScren = {{.Id = "scr1", .Scr_sortid = screen::kBigScreenSortId}};
  state->MIDScren["scr1"] = state->AllScren[0];
  state->AllScrenForm = {{.Id = "F1",
                          .Sf_screenid = "scr1",
                          .Sf_content = "<DesignerItems><DesignerItem><ID>t</ID><BindingFieldID>0x02</BindingFieldID>"
                                        "<FormatPar>HH:mm:ss</FormatPar></DesignerItem></DesignerItems>"}};
  state->AllScreenFormEvent = {{.Id = "E1", .Sfe_screenid = "scr1", .Sfe_sf_id = "F1", .Sfe_typename = "1"}};
}

// The conference server holds every time request unanswered: each card read
// is still reported at once, and the state lock stays free meanwhile.
TEST(RemoteFaults, CardReadIsReportedWhileTheServerTimeNeverComes) {
  qiv::test::SilentServer silent;
  qiv::test::TempDir dir;
  dir.Write("Config.ini", "[CheckInDoor]\nDoorName=door-1\n[SeverData]\nServerIP=127.0.0.1\n");
  localcache::LocalCache cache;
  cache.Lock().ReplaceRoster({Attendee("A", "aa7e"), Attendee("B", "bb7e"), Attendee("C", "cc7e")});
  ServerTimeScreen(cache);
  RecordingView view;
  RecordingSender sender;
  qiv::test::ManualClock clock;
  CountingPusher pusher;
  screen::ScreenEngine engine(cache, pusher, dir.path(), clock, {.serverTimePort = silent.port()});
  Dispatcher dispatcher(cache, view, sender, clock, {.OnChangeProcess = [&](const auto& state) { engine.OnChangeProcess(state); }});

  for (const char* card : {"aa7e", "bb7e", "cc7e"}) {
    SCOPED_TRACE(card);
    const auto took = Timed([&] { dispatcher.OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {Read(card)}); });
    EXPECT_LT(took, 100ms);
  }
  EXPECT_THAT(sender.sent, ::testing::ElementsAre("in:A", "in:B", "in:C"));
  std::this_thread::sleep_for(100ms);  // the worker waits for the time by now
  std::thread other([&] {
    EXPECT_TRUE(cache.TryLock().has_value());
  });
  other.join();
  EXPECT_EQ(pusher.pushes, 0);
  const auto stopping = Timed([&] { engine.Stop(); });  // abandons the request in flight
  EXPECT_LT(stopping, 3s);
}

// The server gate relays a client's check-in at once while the database
// accepts connections and never answers; the write is retried, not dropped.
TEST(RemoteFaults, ServerGateRelaysWhileTheDatabaseNeverAnswers) {
  qiv::test::SilentServer silent;
  qiv::test::TempDir dir;
  dir.Write("Config.ini",
            "[Kingbase]\nIP=127.0.0.1\nName=dbcongress\nUsername=u\nPassword=p\n"
            "[Other]\nConnectTimeout=0.3\nRequestTimeout=0.3\n");
  dal::Database db(dir.path(), silent.port());
  std::atomic<int> attempts{0};
  Log::Capture log;
  dal::AgendaPersonWriter writer(
      [&](const model::T_AgendaPerson& p) {
        ++attempts;
        return db.UpdateAgendaPerson(p);
      },
      100ms);
  localcache::LocalCache cache;
  cache.Lock().ReplaceRoster({Attendee("A", "aa7e"), Attendee("B", "bb7e")});
  RecordingView view;
  RecordingSender sender;
  qiv::test::ManualClock clock;
  Dispatcher dispatcher(cache, view, sender, clock,
                        {.UpdateAgendaPerson = [&](const model::T_AgendaPerson& p) { writer.Queue(p); }});

  for (const char* id : {"A", "B"}) {
    const auto took = Timed([&] {
      dispatcher.OnDeviceEventHandler(device::kSourceClientGate, device::kTypeClientPacket, {Packet(49, 2, id)});
    });
    EXPECT_LT(took, 100ms);
  }
  EXPECT_THAT(sender.sent, ::testing::ElementsAre("relay-in:A", "relay-in:B"));
  EXPECT_EQ(cache.Lock()->GetAgendaPersonByID("B")->AP_CheckState, 1);
  EXPECT_TRUE(Eventually([&] { return attempts >= 2; }));
  writer.Stop();
  const std::string text = log.Text();
  EXPECT_NE(text.find("[-ERROR-] [-UpdateAgendaPerson: A not written"), std::string::npos) << text;
  EXPECT_NE(text.find("not written (station stopping): A"), std::string::npos) << text;
  EXPECT_NE(text.find("not written (station stopping): B"), std::string::npos) << text;
}

// An agenda answer that does not come within the limit leaves the cache as
// it was and the station running; the load is tried again until it arrives,
// and no more once the meeting has ended.
TEST(RemoteFaults, AgendaLoadThatTimesOutIsRetriedWhileItsCongressIsCurrent) {
  std::atomic<bool> hang{true};
  const std::string answer =
      model::Json{{"datarecord",
                   {{"currentAgenda", {{"Ag_Name", "议程"}}},
                    {"agendaperson", model::Json::array({model::Json(dal::AgendaPersonElement(Attendee("A", "aa7e"))),
                                                         model::Json(dal::AgendaPersonElement(Attendee("B", "bb7e")))})}}}}
          .dump();
  qiv::test::ScriptedHttpServer server([&](const qiv::test::RecordedRequest&) {
    if (hang) std::this_thread::sleep_for(600ms);
    return qiv::test::ScriptedResponse{200, answer};
  });
  qiv::test::TempDir dir;
  dir.Write("Config.ini", "[SeverData]\nServerIP=127.0.0.1\n[Other]\nConnectTimeout=0.3\nRequestTimeout=0.3\n");
  localcache::LocalCache cache;
  RecordingView view;
  RecordingSender sender;
  qiv::test::ManualClock clock;
  dal::ConferenceApi api(cache, view, dir.path(), server.port());
  std::atomic<int> screenRuns{0}, fetches{0};
  DispatcherHooks hooks{
      .OnChangeProcess = [&](const auto&) { ++screenRuns; },
      .FetchAgenda = [&](const std::string&) -> std::function<void()> {
        ++fetches;
        auto fetched = api.FetchAgenda();
        if (!fetched) return {};
        return [&api, a = std::make_shared<dal::AgendaAnswer>(std::move(*fetched))] { api.ApplyAgenda(std::move(*a)); };
      }};
  Dispatcher dispatcher(cache, view, sender, clock, hooks, 100ms);
  auto fromServerGate = [&](uint8_t cmd) {
    ::testing::internal::CaptureStdout();
    dispatcher.OnDeviceEventHandler(device::kSourceServerGate, device::kTypeServerPacket, {Packet(cmd, 0, "")});
    ::testing::internal::GetCapturedStdout();
  };

  {
    Log::Capture log;
    fromServerGate(48);  // check-in start with no agenda: the load times out
    EXPECT_NE(log.Text().find("[-ERROR-] [-请求错误: 请求失败: "), std::string::npos) << log.Text();
  }
  EXPECT_TRUE(cache.Lock()->AllPerson.empty());
  EXPECT_EQ(cache.Lock()->CurrentScreenSessionStatus, 1);
  hang = false;
  ::testing::internal::CaptureStdout();
  const bool loaded = Eventually([&] {
    return cache.Lock()->AllPerson.size() == 2;
  });
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(Eventually([&] { return screenRuns == 2; }));  // check-in start, then the late load
  EXPECT_EQ(cache.Lock()->CurrentAgenda.Ag_Name, "议程");

  hang = true;
  fromServerGate(56);  // meeting end: no agenda loaded any more
  fromServerGate(48);  // fails again and is retried...
  fromServerGate(56);  // ...until the meeting ends
  const int attempts = fetches;
  hang = false;
  std::this_thread::sleep_for(800ms);
  EXPECT_LE(fetches, attempts + 1);  // at most the attempt already under way
  EXPECT_EQ(cache.Lock()->CurrentAgenda.Ag_Name, "");  // a late load would have named it again
}

// A server gate whose meeting starts while the conference server is away:
// the report layout first shows no names, and the names of the congress and
// agenda once the retried load brings them.
TEST(RemoteFaults, LateAgendaLoadNamesTheLayoutShown) {
  struct LayoutView final : StationView {
    std::mutex mu;
    std::vector<std::string> layouts;
    void SetLayout(int index, const std::string& congress, const std::string& agenda) override {
      std::lock_guard lock(mu);
      layouts.push_back(std::to_string(index) + ":" + congress + "/" + agenda);
    }
    std::vector<std::string> Layouts() {
      std::lock_guard lock(mu);
      return layouts;
    }
  } view;
  localcache::LocalCache cache;
  RecordingSender sender;
  qiv::test::ManualClock clock;
  Session session(cache, view, QIVConfig{}, SessionHooks{});
  std::atomic<bool> serverBack{false};
  DispatcherHooks hooks;
  hooks.FetchAgenda = [&](const std::string&) -> std::function<void()> {
    if (!serverBack) return {};
    return [&cache] {
      auto state = cache.Lock();
      state->CurrentCongress.Co_Name = "大会";
      state->CurrentAgenda.Ag_Name = "议程";
    };
  };
  hooks.session = &session;
  Dispatcher dispatcher(cache, view, sender, clock, hooks, 50ms);

  EXPECT_FALSE(dispatcher.LoadAgenda("ag1"));  // "开始会议" while the server is away
  session.SetCongressStatus(2);
  EXPECT_EQ(view.Layouts(), std::vector<std::string>{"2:/"});
  serverBack = true;
  EXPECT_TRUE(Eventually([&] { return view.Layouts().back() == "2:大会/议程"; })) << view.Layouts().back();
}

// Stop ends the requests in flight at once instead of at their time limit:
// here an agenda load and a card-number request to a conference server that
// accepts and never answers.
TEST(RemoteFaults, StationStopEndsRequestsInFlight) {
  qiv::test::SilentServer silent;
  qiv::test::TempDir dir;
  dir.Write("Config.ini", "[SeverData]\nServerIP=127.0.0.1\n[Other]\nRequestTimeout=30\n");
  RecordingView view;
  CountingPusher pusher;
  StationOptions options;
  options.workDir = dir.path();
  options.localIp = "127.0.0.1";
  options.apiPort = silent.port();
  Station station(options, view, pusher);
  CardIssuing& cards = station.Events().Cards();
  model::T_Staff staff;
  staff.ID = "st1";
  cards.SetStaff({staff});
  cards.Select({0, CardIssuing::kCardColumn});

  Log::Capture log;
  auto load = std::async(std::launch::async, [&] { return station.Events().LoadAgenda(""); });
  cards.UpdatePersonCardNum("0a0b7e");
  std::this_thread::sleep_for(300ms);  // both requests wait for the answer now
  const auto took = Timed([&] { station.Stop(); });
  EXPECT_LT(took, 5s) << "Stop waited for the request limit";
  EXPECT_FALSE(load.get());
  const std::string text = log.Text();
  EXPECT_NE(text.find("请求错误: 请求失败: "), std::string::npos) << text;
}

}  // namespace
}  // namespace qiv::core::test
