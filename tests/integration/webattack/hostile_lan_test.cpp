// The station on a hostile LAN: attacks on its web service from another host
// while cards are read at its door every 0.3 s.
//   conf  .1  qiv-conference-server
//   gate  .2  qiv-station --headless, at a limit of 1024 descriptors, with its
//             virtual door and a big-screen page (a WebSocket client on the
//             station's own host that takes 6 ms for each message)
//   lan   .3  the attacker, with 40 more addresses
// Through every attack each card read is checked in at the conference
// server within 1 s, the station stays up, the big screen keeps its
// connection and gets the screen of the next read, and the station's
// resident memory returns to within 64 MB of its level before the attacks.
// The figures (worst check-in delay, memory) are printed for the record.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "CheckInHall.h"
#include "InNamespace.h"
#include "WebClients.h"

namespace qiv::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kTacit = "/vhwcapi/v1/web/api/service/congresscontrol/tacitScreen";
constexpr int kHttpPort = 9999;
constexpr int kAttackerAddresses = 40;
constexpr auto kAttackLength = 5s;
constexpr auto kReadPace = 300ms;
constexpr auto kCheckInLimit = 1s;
constexpr long kMemoryMarginKb = 64 * 1024;

struct Card {
  std::string id;
  std::string doorBytes;  // what the door sends
};

std::vector<Card> DemoCards() {
  std::vector<Card> out;
  for (const auto& p : model::Json::parse(std::ifstream(SourceDir() / "demo/conference/attendees.json"))) {
    std::string number = p.at("AP_StaffInfo").at("St_ViceCardNum");
    std::string hex = number.substr(0, number.size() - 2);
    for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out.push_back({p.at("AP_ID"), hex});
  }
  return out;
}

std::string ProcText(pid_t pid, const std::string& file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The station's own process: the started one, or the first of its
// descendants that is qiv-station (when a launcher forked).
pid_t StationPid(pid_t started) {
  std::vector<pid_t> todo{started};
  while (!todo.empty()) {
    const pid_t pid = todo.front();
    todo.erase(todo.begin());
    if (ProcText(pid, "comm").starts_with("qiv-station")) return pid;
    std::istringstream children(ProcText(pid, "task/" + std::to_string(pid) + "/children"));
    for (pid_t child; children >> child;) todo.push_back(child);
  }
  return started;
}

long ResidentKb(pid_t pid) {
  const std::string status = ProcText(pid, "status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

struct Attack {
  const char* name;
  // Runs in the attacker's namespace until `until`; reads at the door go on meanwhile.
  std::function<void(Clock::time_point until)> run;
};

class HostileLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& e : std::filesystem::directory_iterator(SourceDir() / "demo/conference"))
      std::filesystem::create_symlink(e.path(), data_ / e.path().filename().string());
    ASSERT_NO_FATAL_FAILURE(hall_.StartConferenceServer(data_.path()));
    gate_.launcher = {"prlimit", "--nofile=1024:1024", "--"};
    ASSERT_NO_FATAL_FAILURE(hall_.StartClientGate(gate_));
    ASSERT_TRUE(WaitUntil([&] { return hall_.GateConnected("gate"); }, kReconnectLimit)) << Report();
    hall_.Operator("start ag-demo-1");
    hall_.Operator("checkin");
    ASSERT_TRUE(gate_.door->WaitForOutput("recv init", kEventLimit)) << Report();
    const std::string subnet = gateAddress_.substr(0, gateAddress_.rfind('.') + 1);
    for (int i = 0; i < kAttackerAddresses; ++i) attackers_.push_back(subnet + std::to_string(100 + i));
    for (const std::string& a : attackers_)
      ASSERT_EQ(RunProgram({"ip", "-n", hall_.Net().Namespace("lan"), "addr", "add", a + "/24", "dev", "eth0"}).status,
                0);
    RunInNamespace(hall_.Net().Namespace("gate"), [&] {
      screen_ = std::make_unique<ScreenReader>(kHttpPort, "door-gate", 6ms);
    });
    stationPid_ = StationPid(gate_.station->pid());
  }

  void TearDown() override {
    screen_.reset();
    if (HasFailure()) std::cerr << Report() << "\n";
  }

  std::string Report() { return hall_.Report({&gate_}); }

  // One card at the door; the time until the conference server has it checked in.
  std::optional<milliseconds> ReadCard() {
    const Card& card = cards_.at(nextCard_++);
    const auto start = Clock::now();
    if (!gate_.door->WriteLine("in " + card.doorBytes)) return std::nullopt;
    const bool checkedIn = WaitUntil(
        [&] {
          auto people = hall_.ConferenceAttendees();
          return people.contains(card.id) && people[card.id].AP_CheckState == 1;
        },
        kEventLimit, 20ms);
    if (!checkedIn) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  // Reads cards every 0.3 s while `attack` runs in the attacker's namespace;
  // the worst delay (none when a read did not arrive).
  std::optional<milliseconds> ReadCardsDuring(const std::function<void(Clock::time_point)>& attack,
                                              Clock::duration length) {
    const auto until = Clock::now() + length;
    std::exception_ptr failure;
    std::thread attacker([&] {
      try {
        RunInNamespace(hall_.Net().Namespace("lan"), [&] { attack(until); });
      } catch (...) {
        failure = std::current_exception();
      }
    });
    milliseconds worst{0};
    bool lost = false;
    while (Clock::now() < until) {
      const auto next = Clock::now() + kReadPace;
      const std::optional<milliseconds> delay = ReadCard();
      if (!delay) lost = true;
      worst = std::max(worst, delay.value_or(worst));
      std::this_thread::sleep_until(next);
    }
    attacker.join();
    if (failure) std::rethrow_exception(failure);
    if (lost) return std::nullopt;
    return worst;
  }

  // The conference server goes away and comes back; the gate reconnects.
  void DropConferenceServer() {
    ASSERT_NO_FATAL_FAILURE(hall_.StopConferenceServer());
    ASSERT_NO_FATAL_FAILURE(hall_.StartConferenceServer(data_.path()));
    ASSERT_TRUE(WaitUntil([&] { return hall_.GateConnected("gate"); }, kReconnectLimit)) << "the gate did not reconnect";
  }

  CheckInHall hall_{{"conf", "gate", "lan"}};
  HallGate gate_{"gate"};
  TempDir data_;
  const std::string gateAddress_ = hall_.Address("gate");
  std::vector<std::string> attackers_;
  std::unique_ptr<ScreenReader> screen_;
  pid_t stationPid_ = -1;
  std::vector<Card> cards_ = DemoCards();
  size_t nextCard_ = 0;
};

// Sends messages as fast as the station takes them until `until`; a station
// that stops taking them (throttled) ends the flood early.
void FloodWebSocket(WsTestClient& c, Clock::time_point until, const std::function<std::string(int)>& message) {
  try {
    for (int i = 0; Clock::now() < until; ++i) c.Send(message(i));
  } catch (const std::exception&) {
  }
}

TEST_F(HostileLanTest, CardReadsGoOnThroughEveryAttackAndMemoryReturns) {
  const int port = kHttpPort;
  const std::string gate = gateAddress_;
  const std::string chunk(16 * 1024, 'c');
  const std::string megabyte(1 << 20, 'f');
  const std::vector<Attack> attacks = {
      {"none (baseline)", [](Clock::time_point until) { std::this_thread::sleep_until(until); }},
      {"1,100 idle connections from 40 addresses",
       [&](Clock::time_point until) {
         std::vector<std::unique_ptr<IdleConnection>> idle;
         for (int i = 0; i < 1100; ++i)
           idle.push_back(std::make_unique<IdleConnection>(port, attackers_[i % attackers_.size()], gate));
         std::this_thread::sleep_until(until);
       }},
      {"chat flood to the big screen, 16 KiB each",
       [&](Clock::time_point until) {
         WsTestClient lan(port, "roomid=1&userid=lan", {.host = gate});
         FloodWebSocket(lan, until, [&](int i) {
           return model::Json{{"ContentType", "chat"}, {"Recipient", "door-gate"}, {"Content", std::to_string(i) + chunk}}
               .dump();
         });
       }},
      {"refresh flood, answers not read",
       [&](Clock::time_point until) {
         WsTestClient lan(port, "roomid=1&userid=lan", {.host = gate, .receiveBuffer = 4096});
         FloodWebSocket(lan, until, [](int) { return std::string(R"({"ContentType":"refresh"})"); });
       }},
      {"screen request flood",
       [&](Clock::time_point until) {
         while (Clock::now() < until) HttpRequest(port, "POST", kTacit, R"({"id":"door-gate"})", {}, gate);
       }},
      {"FileRate flood, 1 MB each",
       [&](Clock::time_point until) {
         WsTestClient lan(port, "roomid=1&userid=lan", {.host = gate});
         FloodWebSocket(lan, until, [&](int i) {
           return model::Json{{"ContentType", "FileRate"}, {"n", i}, {"data", megabyte}}.dump();
         });
       }},
  };

  const long before = ResidentKb(stationPid_);
  ASSERT_GT(before, 0) << "no resident size of process " << stationPid_;
  std::ostringstream figures;
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.name);
    const std::optional<milliseconds> worst = ReadCardsDuring(a.run, kAttackLength);
    ASSERT_TRUE(gate_.station->Running()) << "the station ended";
    EXPECT_TRUE(worst) << "a card read was not checked in";
    if (worst) EXPECT_LT(*worst, kCheckInLimit);
    std::this_thread::sleep_for(2s);  // the attacker's connections are gone
    const long after = ResidentKb(stationPid_);
    EXPECT_LT(after - before, kMemoryMarginKb);
    const long long screenMessages = screen_->Messages();
    EXPECT_TRUE(ReadCard()) << "no check-in after the attack";
    EXPECT_TRUE(WaitUntil([&] { return screen_->Messages() > screenMessages || screen_->Closed(); }, kEventLimit));
    EXPECT_FALSE(screen_->Closed()) << "the big screen was dropped";
    figures << a.name << ": worst check-in delay " << (worst ? std::to_string(worst->count()) + " ms" : "-")
            << ", resident " << before / 1024 << " MB before the attacks, " << after / 1024 << " MB after\n";
  }

  // The descriptor attack again while the conference server drops the link twice.
  std::vector<std::unique_ptr<IdleConnection>> idle;
  RunInNamespace(hall_.Net().Namespace("lan"), [&] {
    for (int i = 0; i < 1100; ++i)
      idle.push_back(std::make_unique<IdleConnection>(port, attackers_[i % attackers_.size()], gate));
  });
  for (int drop = 0; drop < 2; ++drop) {
    ASSERT_NO_FATAL_FAILURE(DropConferenceServer()) << Report();
    ASSERT_TRUE(gate_.station->Running()) << "the station ended on reconnecting";
  }
  const std::optional<milliseconds> delay = ReadCard();
  ASSERT_TRUE(delay) << "no check-in after the conference server came back";
  EXPECT_LT(*delay, kCheckInLimit);
  // The remote share of the connections is taken; this machine's own page still gets in.
  RunInNamespace(hall_.Net().Namespace("gate"), [&] { EXPECT_EQ(HttpRequest(port, "GET", "/hucb/hygl").status, 200); });
  figures << "1,100 idle connections, conference server dropped twice: check-in after " << delay->count() << " ms\n";
  std::cout << figures.str();
}

}  // namespace
}  // namespace qiv::test
