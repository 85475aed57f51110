// The big screen keeps getting its pushes while a peer hangs: qiv-station
// headless in a network namespace with the reference conference server, the
// virtual door and the big screen's WebSocket client; during the check-in the
// conference server is frozen (SIGSTOP), or a second client of the same
// screen never reads what it is sent. Every card read then reaches the
// reading client within 100 ms.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HeadlessGate.h"
#include "model/RecordJson.h"

namespace qiv::test {
namespace {

constexpr auto kPrompt = std::chrono::milliseconds(100) * kSlowdown;
constexpr size_t kReads = 20;

// The door frames of demo attendees 2..: a card number is its frame's bytes and "7e".
std::vector<std::string> CardFrames(size_t n) {
  const model::Json staff = model::Json::parse(std::ifstream(SourceDir() / "demo/conference/staff.json"));
  std::vector<std::string> frames;
  for (size_t i = 1; i < staff.size() && frames.size() < n; ++i) {
    std::string card = staff[i].value("St_ViceCardNum", "");
    if (card.size() != 10 || !card.ends_with("7e")) continue;
    for (char& c : card) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    frames.push_back(card.substr(0, 8));
  }
  return frames;
}

class StationFreezeTest;

struct HungPeer {
  const char* name;
  std::function<void(StationFreezeTest&)> hang, release;
};

class StationFreezeTest : public HeadlessGateTest, public ::testing::WithParamInterface<HungPeer> {
 public:
  void FreezeConferenceServer(bool frozen) { conf_->Signal(frozen ? SIGSTOP : SIGCONT); }
  void ConnectNonReader() {
    RunInNamespace(net_->Namespace("gate"),
                   [&] { nonReader_ = std::make_unique<WsTestClient>(9999, "roomid=1&userid=door-demo-1"); });
  }
  void TearDown() override {
    GetParam().release(*this);
    nonReader_.reset();
    HeadlessGateTest::TearDown();
  }

 protected:
  std::unique_ptr<WsTestClient> nonReader_;
};

void PrintTo(const HungPeer& peer, std::ostream* os) { *os << peer.name; }

const HungPeer kCases[] = {
    {"ConferenceServerFrozen", [](StationFreezeTest& t) { t.FreezeConferenceServer(true); },
     [](StationFreezeTest& t) { t.FreezeConferenceServer(false); }},
    {"ScreenClientNeverReads", [](StationFreezeTest& t) { t.ConnectNonReader(); }, [](StationFreezeTest&) {}},
};

TEST_P(StationFreezeTest, EveryCardReadReachesTheBigScreenWhileAPeerHangs) {
  const std::vector<std::string> cards = CardFrames(kReads);
  ASSERT_EQ(cards.size(), kReads);
  ConnectScreen();
  ASSERT_TRUE(WaitUntil([&] { return GateConnected(); }, kStartLimit)) << "the message connection did not come up";
  Admin("POST", "/admin/command", "start ag-demo-1");
  Admin("POST", "/admin/command", "checkin");
  ASSERT_TRUE(door_->WaitForOutput("recv init", kEventLimit)) << "the door was not opened";
  screen_->Drain(1s);

  GetParam().hang(*this);
  for (const std::string& card : cards) {
    const auto read = std::chrono::steady_clock::now();
    ASSERT_TRUE(door_->WriteLine("in " + card));
    const std::optional<std::string> pushed = screen_->Read(kEventLimit);
    const auto took = std::chrono::steady_clock::now() - read;
    ASSERT_TRUE(pushed) << "no screen message after the read of " << card << "\n" << station_->Diagnostics();
    EXPECT_LT(took, kPrompt) << card;
    screen_->Drain(50ms);  // the other forms of the same run
  }
  EXPECT_TRUE(station_->Process().Running()) << "the station ended";
}

INSTANTIATE_TEST_SUITE_P(HungPeers, StationFreezeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HungPeer>& info) { return info.param.name; });

}  // namespace
}  // namespace qiv::test
