// The gate link branches of the dispatcher: commands a client gate receives
// from the server gate, and check-ins a server gate receives from client gates.
#include "DispatcherFixture.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace qiv::core::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Feeds hand-built gate packets to OnDeviceEventHandler and checks what they do to the cache, the
// session, the view, the sender and the hooks. A real Session shares the cache with the
// dispatcher, and the hooks of both write to one events list, so a single sequence shows the order
// across the two. The roster starts empty: a test either fills it with LoadRoster() or lets the
// dispatcher load it through the FetchAgenda hook.
struct NetView final : StationView {
  std::vector<std::string> calls;
  void ShowArriveCounts(int64_t a, int64_t n) override {
    calls.push_back("arrive " + std::to_string(a) + "/" + std::to_string(n));
  }
  void InitImagePath() override { calls.push_back("init images"); }
  void SetLayout(int index, const std::string&, const std::string&) override {
    calls.push_back("layout " + std::to_string(index));
  }
};

class NetworkDispatcherTest : public ::testing::Test {
 protected:
  static QIVConfig Startup() {
    QIVConfig c;
    c.SeverData.ServerIP = "10.0.0.1";
    // Same address as the default ip of Packet(), so packets sent through FromServerGate come from
    // the backup server.
    c.SeverData.BackUpServerIP = "10.0.0.2";
    return c;
  }

  void Packet(int64_t source, uint8_t cmd, int64_t constant, const std::string& data,
              const std::string& ip = "10.0.0.2") {
    device::SeatChangeEventArg ev;
    ev.CMD = cmd;
    ev.Value_ExtraInt = constant;
    ev.Value_ExtraStr = data;
    ev.Data.assign(data.begin(), data.end());
    ev.IPAddress = ip;
    const bool fromServer = source == device::kSourceServerGate;
    dispatcher.OnDeviceEventHandler(source, fromServer ? device::kTypeServerPacket : device::kTypeClientPacket, {ev});
  }
  void FromServerGate(uint8_t cmd, int64_t c, const std::string& d) { Packet(device::kSourceServerGate, cmd, c, d); }
  void FromClientGate(uint8_t cmd, int64_t c, const std::string& d) {
    Packet(device::kSourceClientGate, cmd, c, d, "10.0.0.9");
  }
  localcache::PersonRef Person(const std::string& id) { return cache.Lock()->GetAgendaPersonByID(id); }
  // Makes the hook hold the first thread that runs it until `released`; the
  // future is ready once that thread is inside.
  static std::future<void> HoldInside(std::function<void()>& hook, std::shared_future<void> released) {
    auto entered = std::make_shared<std::promise<void>>();
    auto first = std::make_shared<std::atomic<bool>>(true);
    hook = [entered, first, released] {
      if (!first->exchange(false)) return;
      entered->set_value();
      released.wait();
    };
    return entered->get_future();
  }
  void LoadRoster() {
    cache.Lock().ReplaceRoster({Attendee("A", "aa7e"), Attendee("B", "bb7e"), Attendee("C", "cc7e")});
    cache.Lock()->CurrentAgenda.Ag_Name = "议程";
  }

  localcache::LocalCache cache;
  RecordingSender sender;
  NetView view;
  qiv::test::ManualClock clock;
  QIVConfig startup = Startup();
  std::vector<std::string> events;  // hooks of session and dispatcher, in order
  std::function<void()> openDoorWait;  // runs inside the door's opening
  SessionHooks sessionHooks{
      .GetAgenda = [this](const std::string& id) { dispatcher.LoadAgenda(id); },
      .StartTCP = [this](int64_t m) { events.push_back("tcp " + std::to_string(m)); return true; },
      .SendToServerGetCongressStatus = [this] { events.push_back("53"); },
      .ClearPendingToServer = [this] { events.push_back("clear pending"); },
      .OpenDoor = [this] {
        events.push_back("open door");
        if (openDoorWait) openDoorWait();
      },
      .CloseDoor = [this] { events.push_back("close door"); },
      .SetSCongressStatus = {}};
  Session session{cache, view, startup, sessionHooks};
  std::vector<std::string> dbWrites;
  std::function<void()> fetchWait;  // runs inside each agenda fetch
  DispatcherHooks hooks{
      .OnChangeProcess = [this](const auto& state) { events.push_back("screens " + std::to_string(state->CurrentScreenSessionStatus)); },
      .UpdateStaffInfo = {},
      .FetchAgenda = [this](const std::string&) -> std::function<void()> {
        events.push_back("load");
        if (fetchWait) fetchWait();
        return [this] { LoadRoster(); };
      },
      .UpdateAgendaPerson = [this](const model::T_AgendaPerson& p) {
        dbWrites.push_back(p.AP_ID + "=" + std::to_string(p.AP_CheckState));
      },
      .session = &session};
  Dispatcher dispatcher{cache, view, sender, clock, hooks};
};

TEST_F(NetworkDispatcherTest, ArriveCountsTakeSecondAndThirdParts) {
  struct Case {
    const char* data;
    int64_t arrive, absent;
  } cases[] = {{"x|12|30", 12, 30}, {"x|ab|3", 0, 3}, {"x|12", 7, 8}, {"", 7, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    {
      auto state = cache.Lock();
      state->ArriveNum = 7, state->NoArriveNum = 8, state->ShouldNum = 40;
    }
    ::testing::internal::CaptureStdout();
    FromServerGate(50, 0, c.data);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("报到信息"));
    EXPECT_EQ(cache.Lock()->ArriveNum, c.arrive);
    EXPECT_EQ(cache.Lock()->NoArriveNum, c.absent);
    EXPECT_EQ(cache.Lock()->ShouldNum, 40);
  }
  EXPECT_TRUE(events.empty());  // no screen push
}

TEST_F(NetworkDispatcherTest, RelayedChecksSetStatusOnlyAndSkipEmptyParts) {
  LoadRoster();
  ::testing::internal::CaptureStdout();
  // 0x100 has a low byte of 0, which marks a check-in. Splitting gives "", A, "", B, and the empty
  // parts are dropped without a log line.
  FromServerGate(52, 0x100, "|A||B");  // only the low byte counts
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "报到人ID：A\n报到人ID：B\n");
  EXPECT_EQ(Person("A")->AP_Status, "1");
  EXPECT_EQ(Person("B")->AP_Status, "1");
  EXPECT_EQ(Person("A")->AP_CheckState, 0);
  EXPECT_EQ(cache.Lock()->CurrentPerson, Person("B"));
  // Low byte 1 marks a check-out, status "2". The unknown id zz does not undo the change to A.
  FromServerGate(52, 1, "A|zz");
  EXPECT_EQ(Person("A")->AP_Status, "2");
  // A low byte of 2 is neither check-in nor check-out, so C keeps its empty status.
  FromServerGate(52, 2, "C");
  EXPECT_EQ(Person("C")->AP_Status, "");
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(NetworkDispatcherTest, ServerAnswersStateRequestWithStartAndCheckedInIds) {
  LoadRoster();
  FromClientGate(53, 0, "");
  Person("A")->AP_Status = "1";
  Person("C")->AP_Status = "1";
  Person("B")->AP_Status = "2";
  FromClientGate(53, 0, "");
  // The first answer has no ids because nobody had status "1" yet. In the second, B is left out
  // for its status "2", and each id carries a leading '|', the form command 52 accepts.
  EXPECT_THAT(sender.sent, ElementsAre("start:10.0.0.9", "ids:", "start:10.0.0.9", "ids:|A|C"));
}

TEST_F(NetworkDispatcherTest, ServerAppliesClientCheckInWritesDatabaseAndRelays) {
  LoadRoster();
  // Constant 2 is a check-in and 3 a check-out; 4 is ignored.
  FromClientGate(49, 2, "A");
  FromClientGate(49, 3, "B");
  FromClientGate(49, 2, "nobody");
  FromClientGate(49, 2, "");
  FromClientGate(49, 4, "C");
  EXPECT_EQ(Person("A")->AP_CheckState, 1);
  EXPECT_TRUE(Person("A")->AP_CheckInTime.IsZero());  // not set on this path
  EXPECT_FALSE(Person("B")->AP_CheckOutTime.IsZero());
  // "nobody" matches no attendee, so nothing is written for it, yet it is still relayed. The empty
  // id gets neither. B is written with state 0 because a check-out leaves it there.
  EXPECT_THAT(dbWrites, ElementsAre("A=1", "B=0"));
  EXPECT_THAT(sender.sent, ElementsAre("relay-in:A", "relay-out:B", "relay-in:nobody"));
  // Unlike a read at the door, this path leaves the list of arrived ids and the ALLAPinfo copy
  // alone.
  EXPECT_TRUE(cache.Lock()->CArrivePersonsID.empty());
  EXPECT_EQ(cache.Lock()->ALLAPinfo[0].AP_CheckState, 0);
}

TEST_F(NetworkDispatcherTest, CommandsOnTheWrongSideAreIgnored) {
  LoadRoster();
  FromServerGate(57, 0, "x");
  FromServerGate(49, 2, "A");  // a check-in from the server gate
  // Command 48 starts the check-in only when it comes from the server gate.
  FromClientGate(48, 0, "");
  EXPECT_EQ(Person("A")->AP_CheckState, 0);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(NetworkDispatcherTest, CongressStartFromBackupGoesStraightToReportLayoutWithDoorClosed) {
  FromServerGate(113, 0, "ag1");
  // The agenda is loaded before the screens are pushed, and no "open door" appears: the door waits
  // for command 48.
  EXPECT_THAT(events, ElementsAre("tcp 1", "53", "load", "screens 0"));
  EXPECT_EQ(session.CrrentCongressStatus(), 2);
  EXPECT_THAT(view.calls, ElementsAre("layout 1", "layout 2"));
  events.clear();
  FromServerGate(48, 0, "");  // check-in start opens the door
  // No second "load", because the congress start already brought the agenda in.
  EXPECT_THAT(events, ElementsAre("open door", "screens 1"));
  EXPECT_EQ(cache.Lock()->CurrentScreenSessionStatus, 1);
  EXPECT_EQ(session.CrrentCongressStatus(), 2);
}

TEST_F(NetworkDispatcherTest, CheckInStartLoadsAgendaWhenNoneIsLoaded) {
  FromServerGate(48, 0, "");
  // The load comes before the door opens, so the first reads can find their attendees. Only layout
  // 2 is set here; layout 1 belongs to the congress start.
  EXPECT_THAT(events, ElementsAre("load", "open door", "screens 1"));
  EXPECT_EQ(session.CrrentCongressStatus(), 2);
  EXPECT_THAT(view.calls, ElementsAre("layout 2"));
}

// A fetch that hangs keeps no other thread waiting: what arrives meanwhile
// returns at once and is applied after the fetching event, in arrival order.
TEST_F(NetworkDispatcherTest, EventsArrivingDuringAnAgendaFetchAreParkedAndAppliedAfterItInOrder) {
  std::promise<void> release;
  std::future<void> fetching = HoldInside(fetchWait, release.get_future().share());
  std::thread checkInStart([&] { FromServerGate(48, 0, ""); });  // loads the agenda first
  fetching.wait();

  FromServerGate(50, 0, "x|12|30");
  dispatcher.OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {Read("aa7e")});
  EXPECT_TRUE(dispatcher.Responsive(std::chrono::milliseconds(10))) << "the watchdog would end the station";
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(view.calls.empty());

  release.set_value();
  checkInStart.join();
  // The door read found its attendee in the roster the fetch brought.
  EXPECT_THAT(sender.sent, ElementsAre("in:A"));
  // The server's counts came first, the read's own count after them.
  EXPECT_THAT(view.calls, ElementsAre("layout 2", "arrive 12/30"));
  EXPECT_EQ(cache.Lock()->ArriveNum, 1);
  EXPECT_THAT(events, ElementsAre("load", "open door", "screens 1", "screens 1"));
  EXPECT_TRUE(dispatcher.Responsive(std::chrono::milliseconds(10)));
}

TEST_F(NetworkDispatcherTest, ADoorReadArrivingWhileAGateCommandRunsReturnsAtOnceAndIsAppliedAfterIt) {
  LoadRoster();
  session.CongressStart(true, "ag1", "10.0.0.1");
  events.clear();
  std::promise<void> release;
  std::future<void> opening = HoldInside(openDoorWait, release.get_future().share());
  std::thread checkInStart([&] { FromServerGate(48, 0, ""); });  // stays in the door's opening
  opening.wait();

  auto read = std::async(std::launch::async, [&] {
    dispatcher.OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {Read("aa7e")});
  });
  EXPECT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the door's thread waited";
  EXPECT_TRUE(sender.sent.empty());

  release.set_value();
  checkInStart.join();
  read.get();
  EXPECT_THAT(sender.sent, ElementsAre("in:A"));  // applied by the command's thread, after the command
  EXPECT_THAT(events, ElementsAre("open door", "screens 1", "screens 1"));
}

TEST_F(NetworkDispatcherTest, MeetingEndClearsSessionButKeepsCountersAndStatus) {
  FromServerGate(113, 0, "ag1|x");
  cache.Lock()->CArrivePersonsID = {"A"};
  cache.Lock()->LastCardTime["aa7e"] = clock.Monotonic();
  cache.Lock()->ArriveNum = 3;
  // Drops the entries of the congress start, leaving only those of the meeting end.
  events.clear();
  FromServerGate(56, 0, "");
  EXPECT_THAT(events, ElementsAre("close door", "screens 3", "clear pending"));
  EXPECT_TRUE(cache.Lock()->CArrivePersonsID.empty());
  EXPECT_TRUE(cache.Lock()->AllPerson.empty());
  EXPECT_TRUE(cache.Lock()->LastCardTime.empty());
  EXPECT_EQ(cache.Lock()->CurrentAgenda.Ag_Name, "");
  EXPECT_EQ(cache.Lock()->ArriveNum, 3);
  // Status falls from 2 to 1, not to 0; only the congress stop returns it to 0.
  EXPECT_EQ(session.CrrentCongressStatus(), 1);
}

TEST_F(NetworkDispatcherTest, CongressStopReturnsToIdleAndCloseDoorKeepsStatus) {
  FromServerGate(113, 0, "ag1|x");
  FromServerGate(51, 0, "");
  EXPECT_EQ(cache.Lock()->CurrentScreenSessionStatus, 3);
  EXPECT_EQ(session.CrrentCongressStatus(), 1);
  events.clear();
  FromServerGate(113, 1, "ag1");
  // The screens are pushed before the door closes, the reverse of the meeting end.
  EXPECT_THAT(events, ElementsAre("screens 27", "close door", "clear pending"));
  EXPECT_EQ(session.CrrentCongressStatus(), 0);
  events.clear();
  FromServerGate(113, 1, "ag1");  // while idle: status, push, door only
  EXPECT_THAT(events, ElementsAre("screens 27", "close door"));
}

// A server gate that has just started takes client check-ins before its
// roster has loaded: they are relayed at once and written once it has.
TEST_F(NetworkDispatcherTest, ServerHoldsClientChecksUntilTheRosterHoldsThem) {
  // LoadRoster() has not been called, so no id can be matched yet.
  FromClientGate(49, 2, "A");
  FromClientGate(49, 3, "B");
  FromClientGate(49, 2, "nobody");
  EXPECT_TRUE(dbWrites.empty());
  EXPECT_THAT(sender.sent, ElementsAre("relay-in:A", "relay-out:B", "relay-in:nobody"));

  Log::Capture log;
  // Loading brings in A, B and C, and the held checks are then applied in arrival order. "nobody"
  // is still unmatched, so it is logged instead of written.
  ASSERT_TRUE(dispatcher.LoadAgenda(""));
  EXPECT_THAT(dbWrites, ElementsAre("A=1", "B=0"));
  EXPECT_EQ(Person("A")->AP_CheckState, 1);
  EXPECT_THAT(log.Text(), HasSubstr("nobody is not in the loaded roster"));
  ASSERT_TRUE(dispatcher.LoadAgenda(""));
  EXPECT_EQ(dbWrites.size(), 2u);  // applied once
}

}  // namespace
}  // namespace qiv::core::test
