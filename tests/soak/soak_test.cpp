// Soak: card reads at one client gate while everything around it fails.
//   conf  .1  qiv-conference-server (--state) and MariaDB (TLS, dbcongress)
//   srv   .2  the server gate: qiv-station --headless --start-meeting
//   c1    .3  a client gate with its virtual door
// Every read is a different attendee of a generated meeting as large as the
// run. Meanwhile: the conference server is stopped (SIGTERM) and started again
// every ~30 s, c1's interface goes down for 20 s, c1's station is killed
// (kill -9) and started again, and the server gate is restarted once. At the
// end every read the station accepted must be checked in at the conference
// server and in the server gate's database, none applied twice.
//
// QIV_SOAK_READS (default 1000) reads, one every QIV_SOAK_PACE_MS (default 80).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "CheckInHall.h"
#include "MariaDb.h"

namespace qiv::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAgenda = "ag-demo-1";
constexpr auto kConferenceUp = 27s;  // then down for a moment: a restart about every 30 s
constexpr auto kConferenceDown = 3s;
constexpr auto kCutLength = 20s;
constexpr auto kSeenLimit = 2s;  // a read not printed by then was not taken at the door

size_t EnvNumber(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoul(v) : fallback;
}

struct Attendee {
  std::string id;
  std::string card;  // the card number the station prints
};

std::vector<Attendee> ReadAttendees(const std::filesystem::path& file) {
  std::vector<Attendee> out;
  for (const auto& p : model::Json::parse(std::ifstream(file)))
    out.push_back({p.at("AP_ID"), p.at("AP_StaffInfo").at("St_ViceCardNum")});
  return out;
}

// The door's bytes of a card number: the hex before the closing 7e, upper case.
std::string DoorBytes(const std::string& card) {
  std::string hex = card.substr(0, card.size() - 2);
  for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return hex;
}

class SoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reads_ = EnvNumber("QIV_SOAK_READS", 1000);
    pace_ = std::chrono::milliseconds(EnvNumber("QIV_SOAK_PACE_MS", 80));
    const ProgramResult gen =
        RunProgram({"python3", (SourceDir() / "tools/conference-server/make_demo_data.py").string(), "--out",
                    data_.path().string(), "--sql", (data_ / "seed.sql").string(), "--no-photos", "--attendees",
                    std::to_string(reads_)},
                   {}, 120s);
    ASSERT_EQ(gen.status, 0) << gen.errors;
    attendees_ = ReadAttendees(data_ / "attendees.json");
    ASSERT_EQ(attendees_.size(), reads_);

    db_ = std::make_unique<MariaDb>(MariaDbOptions{
        .bindAddress = hall_.Address("conf"), .port = 3306, .commandPrefix = hall_.Net().Exec("conf")});
    db_->ExecuteFile(SourceDir() / "tools/conference-server/schema.sql");
    db_->ExecuteFile(data_ / "seed.sql");
    ASSERT_NO_FATAL_FAILURE(hall_.StartConferenceServer(data_.path(), state_.path()));
    ASSERT_NO_FATAL_FAILURE(StartServerGate());
    ASSERT_NO_FATAL_FAILURE(hall_.StartClientGate(c1_, "srv"));
    ASSERT_NO_FATAL_FAILURE(WaitForOpenDoor(0));
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << hall_.Report({&srv_, &c1_});
      if (current_) std::cerr << "--- station c1 now\n" << Tail(current_->Output()) << "\n";
    }
    c1_.station.reset();
    c1_.door.reset();
    srv_.station.reset();
  }

  void StartServerGate() {
    hall_.WriteConfig(srv_, "", "srv");
    if (!std::filesystem::exists(srv_.dir / "mysql-ca.pem"))
      std::filesystem::copy_file(db_->CaFile(), srv_.dir / "mysql-ca.pem");
    hall_.StartStation(srv_, {"--start-meeting", kAgenda});
    ASSERT_TRUE(srv_.station->WaitForOutput("bind:start listening...", kStartLimit)) << srv_.station->Errors();
  }

  // The station at c1 opens its door once the server gate answers its state
  // request with the check-in start (after the announcement made it start the congress).
  void WaitForOpenDoor(size_t initsBefore) {
    ASSERT_TRUE(c1_.door->WaitForOutput("recv init", 90s, initsBefore + 1)) << "the door of c1 was not opened";
  }

  void RestartConferenceServer() {
    hall_.StopConferenceServer();
    std::this_thread::sleep_for(kConferenceDown);
    hall_.StartConferenceServer(data_.path(), state_.path());
    ++faults_.conferenceRestarts;
  }

  // Reads one card and waits a moment for the station to print it; the
  // time it took, or none when it did not (door closed, station down).
  std::optional<Clock::duration> Read(const Attendee& a) {
    std::shared_ptr<ChildProcess> station;
    {
      std::lock_guard lock(stationMu_);
      station = current_;
    }
    const size_t from = station->OutputSize();
    const auto start = Clock::now();
    if (!c1_.door->WriteLine("in " + DoorBytes(a.card))) return std::nullopt;
    if (!station->WaitForOutput(a.card, kSeenLimit, 1, from)) return std::nullopt;
    return Clock::now() - start;
  }

  // c1's station is killed and started again in the same working folder.
  void KillStation() {
    std::shared_ptr<ChildProcess> killed;
    {
      std::lock_guard lock(stationMu_);
      killed = current_;
    }
    killed->Signal(SIGKILL);
    killed->WaitExit(kEventLimit);
    hall_.StartStation(c1_);
    {
      std::lock_guard lock(stationMu_);
      current_ = std::shared_ptr<ChildProcess>(std::move(c1_.station));
      runs_.push_back(current_);
    }
    ++faults_.stationKills;
  }

  // c1's interface down or up: its peers hear nothing (a half-open cut).
  void SetLink(const char* state) {
    ASSERT_EQ(RunProgram({"ip", "-n", hall_.Net().Namespace("c1"), "link", "set", "eth0", state}).status, 0);
  }

  void RestartServerGate() {
    srv_.station->Signal(SIGTERM);
    srv_.station->WaitExit(kEventLimit);
    srv_.station.reset();
    StartServerGate();
    ++faults_.serverGateRestarts;
  }

  struct Faults {
    int conferenceRestarts = 0, linkCuts = 0, stationKills = 0, serverGateRestarts = 0;
  };

  size_t reads_ = 0;
  std::chrono::milliseconds pace_{80};
  TempDir data_, state_;
  std::vector<Attendee> attendees_;
  CheckInHall hall_{{"conf", "srv", "c1"}};
  std::unique_ptr<MariaDb> db_;
  HallGate srv_{"srv"}, c1_{"c1"};
  std::mutex stationMu_;
  std::shared_ptr<ChildProcess> current_;            // c1's station now
  std::vector<std::shared_ptr<ChildProcess>> runs_;  // every run of it, for what each printed
  Faults faults_;
};

TEST_F(SoakTest, NoAcceptedReadIsLostOrAppliedTwice) {
  current_ = std::shared_ptr<ChildProcess>(std::move(c1_.station));
  runs_.push_back(current_);

  // The reads on a thread of their own; the faults on this thread, which
  // outlives the programs it starts again (a test's child dies with the
  // thread that started it).
  size_t notTaken = 0;
  Clock::duration longest{};
  std::atomic<bool> feeding{true};
  const auto feedStart = Clock::now();
  std::thread feeder([&] {
    for (size_t i = 0; i < reads_; ++i) {
      std::this_thread::sleep_until(feedStart + pace_ * i);
      const std::optional<Clock::duration> took = Read(attendees_[i]);
      if (!took)
        ++notTaken;
      else
        longest = std::max(longest, *took);
    }
    feeding = false;
  });
  const auto runLength = pace_ * reads_;
  struct Fault {
    Clock::time_point at;
    std::function<void()> run;
  };
  std::vector<Fault> faults = {
      {feedStart + runLength / 10, [&] { SetLink("down"); }},
      {feedStart + runLength / 10 + kCutLength, [&] {
         SetLink("up");
         ++faults_.linkCuts;
       }},
      {feedStart + runLength * 45 / 100, [&] { KillStation(); }},
      {feedStart + runLength * 70 / 100, [&] { RestartServerGate(); }},
  };
  auto nextConferenceStop = feedStart + kConferenceUp;
  while (feeding || !faults.empty()) {
    std::this_thread::sleep_for(100ms);
    if (!faults.empty() && Clock::now() >= faults.front().at) {
      faults.front().run();
      faults.erase(faults.begin());
    } else if (feeding && Clock::now() >= nextConferenceStop) {
      RestartConferenceServer();
      nextConferenceStop = Clock::now() + kConferenceUp;
    }
  }
  feeder.join();

  // Accepted: the reads some run of c1's station printed (a card number on a line of its own).
  std::set<std::string> printed, accepted;
  for (const auto& run : runs_) {
    std::istringstream lines(run->Output());
    for (std::string line; std::getline(lines, line);) printed.insert(line);
  }
  for (const Attendee& a : attendees_)
    if (printed.contains(a.card)) accepted.insert(a.id);

  std::set<std::string> missingAtConference = accepted, missingInDatabase = accepted;
  WaitUntil(
      [&] {
        for (const auto& [id, p] : hall_.ConferenceAttendees())
          if (p.AP_CheckState == 1) missingAtConference.erase(id);
        std::istringstream rows(db_->Query("SELECT AP_ID FROM dbcongress.T_AgendaPerson WHERE AP_CheckState = 1;"));
        for (std::string id; std::getline(rows, id);) missingInDatabase.erase(id);
        return missingAtConference.empty() && missingInDatabase.empty();
      },
      180s, 2s);

  hall_.StopConferenceServer();
  const model::Json saved = model::Json::parse(ReadFile(state_ / "state.json"));
  size_t appliedTwice = 0, repeats = 0;
  for (const auto& [id, t] : saved.at("tallies").items()) {
    appliedTwice += t.at("checkIns").get<int64_t>() > 1;
    repeats += t.at("repeats").get<int64_t>();
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const std::string figures =
      "reads " + std::to_string(reads_) + ", accepted " + std::to_string(accepted.size()) + ", not printed within 2 s " +
      std::to_string(notTaken) + "; faults: conference server restarts " +
      std::to_string(faults_.conferenceRestarts) + ", link cuts " + std::to_string(faults_.linkCuts) +
      " (20 s), station kills " + std::to_string(faults_.stationKills) + ", server gate restarts " +
      std::to_string(faults_.serverGateRestarts) + "; lost at the conference server " +
      std::to_string(missingAtConference.size()) + ", lost in the database " + std::to_string(missingInDatabase.size()) +
      ", applied twice " + std::to_string(appliedTwice) + ", repeats delivered and ignored " + std::to_string(repeats) +
      ", longest door stall " + std::to_string(ms(longest)) + " ms, run " + std::to_string(ms(Clock::now() - feedStart) / 1000) + " s";
  std::cout << "soak: " << figures << std::endl;
  RecordProperty("figures", figures);

  EXPECT_GT(accepted.size(), reads_ / 2) << "the door took too few reads to mean anything";
  EXPECT_EQ(faults_.conferenceRestarts > 0 && faults_.linkCuts == 1 && faults_.stationKills == 1 &&
                faults_.serverGateRestarts == 1,
            true);
  EXPECT_TRUE(missingAtConference.empty()) << "lost at the conference server, e.g. " << *missingAtConference.begin();
  EXPECT_TRUE(missingInDatabase.empty()) << "lost in the database, e.g. " << *missingInDatabase.begin();
  EXPECT_EQ(appliedTwice, 0u);
  EXPECT_TRUE(current_->Running()) << "c1's station ended";
  EXPECT_TRUE(srv_.station->Running()) << "the server gate ended";
}

}  // namespace
}  // namespace qiv::test
