// The hall overview of a server gate in Debian's chromium, against real
// programs on a private LAN of network namespaces (CheckInHall): the
// conference server, a server gate that starts the meeting and two client
// gates with their virtual doors. Every gate shows with its counts; a client
// gate that is killed turns red within 5 s with its counts frozen, and
// turns green again once it is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "CheckInHall.h"

namespace qiv::test {
namespace {

using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr auto kJoinLimit = 60s;  // announcements every 5 s, then the link to the server gate
constexpr auto kRedLimit = 5s;

// The page in chromium, inside the server gate's namespace.
class HallPage {
 public:
  HallPage(CheckInHall& hall, const std::string& host, const std::filesystem::path& outDir)
      : node_({"node", (SourceDir() / "tests/browser/hall_page.mjs").string(),
               "http://" + hall.Address(host) + ":9999/hall", outDir.string()},
              {.prefix = hall.Net().Exec(host)}) {}

  bool Ready() { return node_.WaitForOutput("ready\n", kStartLimit); }

  // The cards drawn now: kind, address, name, state and the gate's health.
  Json Gates() { return Json::parse(Ask("gates")); }
  std::string Shot(const std::string& name, int width, int height) {
    return Ask("shot " + name + " " + std::to_string(width) + " " + std::to_string(height));
  }
  // The card of a client gate (null when not drawn).
  Json Gate(const std::string& address) {
    for (const Json& g : Gates())
      if (g["address"] == address) return g;
    return nullptr;
  }
  std::string Diagnostics() const { return node_.Output() + node_.Errors(); }

 private:
  // One command, and the rest of the answer's line after its first word.
  std::string Ask(const std::string& command) {
    const size_t from = node_.OutputSize();
    if (!node_.WriteLine(command) || !node_.WaitForOutput("\n", kEventLimit, 1, from))
      throw std::runtime_error("the page driver did not answer " + command + ": " + Diagnostics());
    const std::string out = node_.Output();
    const std::string line = out.substr(from, out.find('\n', from) - from);
    return line.substr(line.find(' ') + 1);
  }

  ChildProcess node_;
};

class HallTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << hall_.Report({&srv_, &c1_, &c2_});
    page_.reset();
    for (HallGate* g : {&c2_, &c1_, &srv_}) {
      g->station.reset();
      g->door.reset();
    }
  }

  void ReadCard(HallGate& gate, const char* cardBytes, const char* cardNumber) {
    ASSERT_TRUE(gate.door->WriteLine(std::string("in ") + cardBytes));
    ASSERT_TRUE(gate.station->WaitForOutput(cardNumber, kEventLimit)) << "the read did not reach " << gate.host;
  }

  // Waits until the card of `address` satisfies pred; the card.
  Json CardWhen(const std::string& address, const std::function<bool(const Json&)>& pred,
                std::chrono::milliseconds limit) {
    Json card;
    WaitUntil([&] { return !(card = page_->Gate(address)).is_null() && pred(card); }, limit, 200ms);
    return card;
  }

  CheckInHall hall_{{"conf", "srv", "c1", "c2"}};
  HallGate srv_{"srv"}, c1_{"c1"}, c2_{"c2"};
  std::unique_ptr<HallPage> page_;
};

const auto kLocal = [](const Json& card) { return card["health"]["counts"]["local"].get<int>(); };

TEST_F(HallTest, GatesShowTheirCountsAndAKilledGateTurnsRedWithinFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(hall_.StartConferenceServer(SourceDir() / "demo/conference"));
  hall_.WriteConfig(srv_, "", "srv");
  hall_.StartStation(srv_, {"--start-meeting", "ag-demo-1"});
  ASSERT_TRUE(srv_.station->WaitForOutput("bind:start listening", kStartLimit)) << srv_.station->Output();
  ASSERT_NO_FATAL_FAILURE(hall_.StartClientGate(c1_, "srv"));
  ASSERT_NO_FATAL_FAILURE(hall_.StartClientGate(c2_, "srv"));

  const std::filesystem::path out = BinaryDir() / "test-output/hall";
  std::filesystem::create_directories(out);
  page_ = std::make_unique<HallPage>(hall_, "srv", out);
  ASSERT_TRUE(page_->Ready()) << page_->Diagnostics();
  const std::string c1 = hall_.Address("c1"), c2 = hall_.Address("c2");
  const auto linked = [](const Json& card) {
    return card["state"] == "ok" && card["health"]["server_gate"] == "up";
  };
  for (const std::string& address : {c1, c2})
    ASSERT_FALSE(CardWhen(address, linked, kJoinLimit).is_null()) << address << ": " << page_->Gates().dump();

  // Check-in at both doors: each gate counts its own read.
  hall_.Operator("checkin");
  ASSERT_TRUE(c1_.door->WaitForOutput("recv init", kEventLimit));
  ASSERT_TRUE(c2_.door->WaitForOutput("recv init", kEventLimit));
  ASSERT_NO_FATAL_FAILURE(ReadCard(c1_, "F42C8900", "f42c89007e"));
  ASSERT_NO_FATAL_FAILURE(ReadCard(c2_, "C636FD60", "c636fd607e"));
  for (const std::string& address : {c1, c2}) {
    const Json card = CardWhen(address, [](const Json& c) { return kLocal(c) == 1; }, kEventLimit);
    ASSERT_FALSE(card.is_null()) << page_->Gates().dump();
    EXPECT_EQ(card["health"]["checkins"]["in"], 1);
    EXPECT_EQ(card["name"], address == c1 ? "door-c1" : "door-c2");
  }
  page_->Shot("hall-1920x1080", 1920, 1080);
  page_->Shot("hall-phone", 390, 844);
  page_->Shot("hall-1920x1080", 1920, 1080);  // back to the large view

  // c2 dies: red within 5 s, its last counts kept.
  c2_.station->Signal(SIGKILL);
  const auto killed = Steady::now();
  const Json red = CardWhen(c2, [](const Json& c) { return c["state"] == "silent"; }, 10s);
  const auto took = Steady::now() - killed;
  ASSERT_FALSE(red.is_null());
  EXPECT_LT(took, kRedLimit) << std::chrono::duration<double>(took).count() << " s";
  EXPECT_EQ(kLocal(red), 1) << "the counts it last gave stay";
  EXPECT_EQ(page_->Gate(c1)["state"], "ok");
  page_->Shot("hall-gate-down", 1920, 1080);

  // Restarted in its folder, it joins again and turns green.
  c2_.station.reset();
  hall_.StartStation(c2_);
  EXPECT_FALSE(CardWhen(c2, linked, kJoinLimit).is_null()) << page_->Gates().dump();
}

}  // namespace
}  // namespace qiv::test
