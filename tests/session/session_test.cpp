/*
 * Drives a Session through its states (0 idle, 1 started, 2 running) and checks what it asks of
 * its surroundings at each step. Display calls are recorded by a fake view and all other calls as
 * short texts in one hook list, so both content and order are compared. The cache is shared: the
 * GetAgenda hook writes the agenda name that the next layout call shows. Each test needs a fresh
 * session, because a start in a later state is ignored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Session.h"

namespace qiv::core {
namespace {

// The four counts are joined without a separator, so "counts0000" means four zeros; larger numbers
// would run together.
struct Recorder final : StationView {
  std::vector<std::string> calls;
  void SetLayout(int index, const std::string& congress, const std::string& agenda) override {
    calls.push_back("layout" + std::to_string(index) + ":" + congress + "/" + agenda);
  }
  void ShowCounts(int64_t s, int64_t a, int64_t n, int64_t l) override {
    calls.push_back("counts" + std::to_string(s) + std::to_string(a) + std::to_string(n) + std::to_string(l));
  }
};

// session is declared last and is therefore destroyed first, while the cache, the view and the
// hook list still exist.
struct SessionFixture : ::testing::Test {
  localcache::LocalCache cache;
  Recorder view;
  std::vector<std::string> hooks;
  QIVConfig startup;
  std::unique_ptr<Session> session;

  // Also called by hand inside a test. It replaces the session and empties hooks, but leaves
  // view.calls as they are.
  void SetUp() override {
    hooks.clear();
    startup.SeverData.ServerIP = "10.0.0.1";
    startup.SeverData.BackUpServerIP = "10.0.0.2";
    cache.Lock()->CurrentCongress.Co_Name = "大会";
    SessionHooks h;
    // Only this hook sets the agenda name. A start that does not call it shows a layout with an
    // empty agenda part.
    h.GetAgenda = [this](const std::string& id) {
      hooks.push_back("GetAgenda " + id);
      cache.Lock()->CurrentAgenda.Ag_Name = "议程";
    };
    h.StartTCP = [this](int64_t mode) {
      hooks.push_back("StartTCP " + std::to_string(mode));
      return true;
    };
    h.SendToServerGetCongressStatus = [this] { hooks.push_back("53"); };
    h.ClearPendingToServer = [this] { hooks.push_back("clear pending"); };
    h.OpenDoor = [this] { hooks.push_back("open"); };
    h.CloseDoor = [this] { hooks.push_back("close"); };
    h.SetSCongressStatus = [this](int64_t i) { hooks.push_back("screen " + std::to_string(i)); };
    session = std::make_unique<Session>(cache, view, startup, h);
  }
};

TEST_F(SessionFixture, CongressStartWithTwoPartsLoadsAndStartsBothLinks) {
  session->CongressStart(true, "ag1|x", "10.0.0.9");
  EXPECT_EQ(session->CrrentCongressStatus(), 1);
  // The id before the bar is loaded first, so the name is in the cache when the layout is shown.
  EXPECT_EQ(hooks, (std::vector<std::string>{"GetAgenda ag1", "screen 1", "StartTCP 2", "53"}));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"layout1:大会/议程"}));
  hooks.clear();
  session->CongressStart(true, "ag1|x", "10.0.0.9");  // already started: nothing
  EXPECT_TRUE(hooks.empty());
}

TEST_F(SessionFixture, CongressStartLinkModeFollowsSender) {
  struct Case {
    const char* sender;
    // An id without a bar loads no agenda. The sender then decides: only BackUpServerIP of the
    // startup configuration leads to StartTCP 1, any other address here starts no link.
    std::vector<std::string> want;
  } cases[] = {
      {"10.0.0.2", {"screen 1", "StartTCP 1", "53"}},  // from the backup server gate
      {"10.0.0.1", {"screen 1", "53"}},                // from the server itself
      {"10.0.0.7", {"screen 1", "53"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    // Without a new session the second case would find the congress already started and record
    // nothing.
    SetUp();
    session->CongressStart(true, "ag1", c.sender);
    EXPECT_EQ(hooks, c.want);
    EXPECT_EQ(session->CrrentCongressStatus(), 1);
  }
}

TEST_F(SessionFixture, CheckInStartOnlyMovesFromStartedToRunning) {
  // In state 0 the check-in start is ignored.
  session->CheckInStart();
  EXPECT_EQ(session->CrrentCongressStatus(), 0);
  EXPECT_TRUE(view.calls.empty());
  session->CongressStart(true, "ag1", "10.0.0.7");
  view.calls.clear();
  session->CheckInStart();
  EXPECT_EQ(session->CrrentCongressStatus(), 2);
  ASSERT_EQ(view.calls.size(), 2u);
  // Nothing follows the slash because "ag1" has no second part and GetAgenda was not called.
  EXPECT_EQ(view.calls[0], "layout2:大会/");
  EXPECT_EQ(view.calls[1], "counts0000");
  view.calls.clear();
  session->CheckInStart();
  EXPECT_TRUE(view.calls.empty());
}

TEST_F(SessionFixture, CongressStopDisposesAndReturnsToIdle) {
  session->CongressStart(false, "ag1", "10.0.0.1");  // idle: nothing
  EXPECT_TRUE(hooks.empty());
  session->CongressStart(true, "ag1|x", "10.0.0.1");
  cache.Lock()->CArrivePersonsID = {"a"};
  cache.Lock()->ArriveNum = 5;
  hooks.clear();
  view.calls.clear();
  session->CongressStart(false, "ag1", "10.0.0.1");
  EXPECT_EQ(session->CrrentCongressStatus(), 0);
  EXPECT_EQ(hooks, (std::vector<std::string>{"screen 0", "clear pending"}));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"layout0:大会/议程"}));
  // The layout above still carried the old agenda name, which the stop has since cleared. The
  // arrival count and list survive it.
  EXPECT_EQ(cache.Lock()->CurrentAgenda.Ag_Name, "");
  EXPECT_EQ(cache.Lock()->ArriveNum, 5);
  EXPECT_EQ(cache.Lock()->CArrivePersonsID.size(), 1u);
}

TEST_F(SessionFixture, CheckInPauseEmptiesLocalArrivedListOnly) {
  session->CongressStart(true, "ag1", "10.0.0.7");
  cache.Lock()->CArrivePersonsID = {"a", "b"};
  session->CheckInPause();
  EXPECT_TRUE(cache.Lock()->CArrivePersonsID.empty());
  // A pause in state 1 leaves the state alone.
  EXPECT_EQ(session->CrrentCongressStatus(), 1);
}

}  // namespace
}  // namespace qiv::core
