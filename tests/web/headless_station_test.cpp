// qiv-station --headless end to end in a network namespace of its own, with
// the reference conference server and a virtual door: a card read at the
// door reaches the big-screen client registered under the door's name as a
// screen message over a real WebSocket.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "HeadlessGate.h"
#include "localcache/LocalCache.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;
using localcache::AnyMap;
using HeadlessStationTest = HeadlessGateTest;

TEST_F(HeadlessStationTest, CardReadReachesTheDoorsScreenClient) {
  RunInNamespace(net_->Namespace("gate"), [&] { screen_ = std::make_unique<WsTestClient>(9999, "roomid=1&userid=door-demo-1"); });
  ASSERT_TRUE(WaitUntil([&] { return Admin("GET", "/admin/status").find("\"address\"") != std::string::npos; },
                        kStartLimit))
      << "the station's message connection did not come up";
  Admin("POST", "/admin/command", "start ag-demo-1");
  Admin("POST", "/admin/command", "checkin");
  ASSERT_TRUE(door_->WaitForOutput("recv init", kEventLimit)) << "the door was not opened";
  screen_->Drain(1s);

  ASSERT_TRUE(door_->WriteLine("in F42C8900"));
  ASSERT_TRUE(station_->Process().WaitForOutput("f42c89007e", kEventLimit)) << "the card read did not arrive";
  const std::optional<std::string> text = screen_->Read(kEventLimit);
  ASSERT_TRUE(text) << "no screen message after the card read";
  const AnyMap m = AnyMap::parse(*text, nullptr, false);
  EXPECT_EQ(m.value("contenttype", ""), "Screen");
  EXPECT_EQ(m.value("sender", ""), "Server");
  EXPECT_EQ(m.value("recipient", ""), "Html");
  ASSERT_TRUE(m.contains("datarecord"));
  EXPECT_TRUE(m["datarecord"].contains("ScreenContent")) << text->substr(0, 500);
  EXPECT_TRUE(m["datarecord"].contains("ScreenData")) << text->substr(0, 500);
}

// A gate killed in the middle of its check-in comes back by itself while the
// conference server is down: it resumes the meeting from its saved copy,
// checks the next attendee in and shows it, and the conference server, once
// back, receives that check-in exactly once.
TEST_F(HeadlessStationTest, KilledDuringCheckInResumesOfflineAndDeliversOnceTheServerIsBack) {
  ConnectScreen();
  ASSERT_TRUE(WaitUntil([&] { return GateConnected(); }, kStartLimit)) << "the message connection did not come up";
  Admin("POST", "/admin/command", "start ag-demo-1");
  Admin("POST", "/admin/command", "checkin");
  ASSERT_TRUE(door_->WaitForOutput("recv init", kEventLimit)) << "the door was not opened";
  ASSERT_TRUE(door_->WriteLine("in F42C8900"));
  ASSERT_TRUE(station_->Process().WaitForOutput("f42c89007e", kEventLimit));
  // The saved copy is written behind the check-in: kill once it holds the running check-in.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::filesystem::exists(station_->Dir() / "agenda.saved") &&
               std::filesystem::exists(station_->Dir() / "session.saved") &&
               ReadFile(station_->Dir() / "session.saved").find("\"status\":2") != std::string::npos;
      },
      kEventLimit));

  station_->Process().Signal(SIGKILL);
  ASSERT_TRUE(station_->Process().WaitExit(kEventLimit));
  conf_.reset();
  screen_.reset();
  const size_t opened = door_->CountInOutput("recv init");

  const auto restarted = std::chrono::steady_clock::now();
  station_->Start({}, {.workDir = {}, .prefix = net_->Exec("gate")});
  ASSERT_TRUE(door_->WaitForOutput("recv init", kEventLimit, opened + 1)) << station_->Diagnostics();
  bool serves = false;
  RunInNamespace(net_->Namespace("gate"), [&] { serves = WaitUntil([] { return ServesPage(9999); }, kEventLimit, 20ms); });
  ASSERT_TRUE(serves) << station_->Diagnostics();
  ConnectScreen();
  screen_->Drain(200ms);
  ASSERT_TRUE(door_->WriteLine("in C636FD60"));
  ASSERT_TRUE(station_->Process().WaitForOutput("c636fd607e", kEventLimit)) << station_->Diagnostics();
  EXPECT_LE(std::chrono::steady_clock::now() - restarted, 5s * kSlowdown) << "the resumed gate took too long";
  const std::optional<std::string> pushed = screen_->Read(kEventLimit);
  ASSERT_TRUE(pushed) << "no screen push for the offline check-in";
  EXPECT_EQ(AnyMap::parse(*pushed, nullptr, false).value("contenttype", ""), "Screen");
  EXPECT_NE(station_->LogText().find("offline: the conference server cannot be reached"), std::string::npos)
      << station_->Diagnostics();

  StartConferenceServer();
  ASSERT_TRUE(WaitUntil([&] { return GateConnected(); }, kStartLimit)) << station_->Diagnostics();
  const auto received = [&] {
    const std::string log = conf_->Output() + conf_->Errors();
    size_t n = 0;
    for (size_t at = log.find(": check-in ap0002"); at != std::string::npos; at = log.find(": check-in ap0002", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return received() >= 1; }, kEventLimit)) << conf_->Errors();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(received(), 1u) << conf_->Errors();
  EXPECT_TRUE(WaitUntil([&] { return station_->LogText().find("online: the conference server answers again") != std::string::npos; },
                        kEventLimit))
      << station_->Diagnostics();
}

}  // namespace
}  // namespace qiv::test
