// The real station killed (kill -9) while check-ins wait for the conference
// server, which is stopped: after both come back, the check-ins reach the
// conference server in the order they were made, and are applied once.
//   conf  .1  qiv-conference-server with --state
//   gate  .2  qiv-station --headless with its virtual door
#include <gtest/gtest.h>
#include <signal.h>

#include "CheckInHall.h"

namespace qiv::test {
namespace {

struct Card {
  const char* id;
  const char* bytes;   // what the door sends
  const char* number;  // what the station forms from them
};
constexpr Card kCards[] = {{"ap0003", "06B73AFD", "06b73afd7e"},
                           {"ap0001", "F42C8900", "f42c89007e"},
                           {"ap0002", "C636FD60", "c636fd607e"}};

TEST(StationKillTest, PendingCheckInsReachTheConferenceServerAfterARestartInOrderOnce) {
  CheckInHall hall({"conf", "gate"});
  HallGate gate("gate");
  TempDir data, state;
  for (const auto& e : std::filesystem::directory_iterator(SourceDir() / "demo/conference"))
    std::filesystem::create_symlink(e.path(), data / e.path().filename().string());
  ASSERT_NO_FATAL_FAILURE(hall.StartConferenceServer(data.path(), state.path()));
  ASSERT_NO_FATAL_FAILURE(hall.StartClientGate(gate));
  ASSERT_TRUE(WaitUntil([&] { return hall.GateConnected("gate"); }, kReconnectLimit)) << hall.Report({&gate});
  hall.Operator("start ag-demo-1");
  hall.Operator("checkin");
  ASSERT_TRUE(gate.door->WaitForOutput("recv init", kEventLimit)) << hall.Report({&gate});

  // The conference server goes away; three cards pass the door meanwhile.
  ASSERT_NO_FATAL_FAILURE(hall.StopConferenceServer());
  for (const Card& c : kCards) {
    ASSERT_TRUE(gate.door->WriteLine(std::string("in ") + c.bytes));
    ASSERT_TRUE(gate.station->WaitForOutput(c.number, kEventLimit)) << hall.Report({&gate});
  }
  // Each is queued (after the journal) once the station logs it as not sent.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = StationLogText(gate.dir.path());
        size_t n = 0;
        for (size_t at = log.find("SendToServer发送卡号失败"); at != std::string::npos;
             at = log.find("SendToServer发送卡号失败", at + 1))
          ++n;
        return n >= 3;
      },
      kEventLimit))
      << hall.Report({&gate});
  gate.station->Signal(SIGKILL);
  ASSERT_TRUE(gate.station->WaitExit(kEventLimit));
  ASSERT_GT(std::filesystem::file_size(gate.dir / "pending.journal"), 0u);

  ASSERT_NO_FATAL_FAILURE(hall.StartConferenceServer(data.path(), state.path()));
  hall.StartStation(gate);
  std::map<std::string, model::T_AgendaPerson> people;
  ASSERT_TRUE(WaitUntil(
      [&] {
        people = hall.ConferenceAttendees();
        for (const Card& c : kCards)
          if (!people.contains(c.id) || people[c.id].AP_CheckState != 1) return false;
        return true;
      },
      kReconnectLimit))
      << "check-ins lost with the killed station\n"
      << hall.Report({&gate});
  for (size_t i = 1; i < std::size(kCards); ++i)
    EXPECT_TRUE(people[kCards[i - 1].id].AP_CheckInTime.Before(people[kCards[i].id].AP_CheckInTime))
        << kCards[i - 1].id << " was not applied before " << kCards[i].id;
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::file_size(gate.dir / "pending.journal") == 0; }, kEventLimit))
      << "the journal keeps delivered check-ins";

  ASSERT_NO_FATAL_FAILURE(hall.StopConferenceServer());
  const model::Json saved = model::Json::parse(ReadFile(state / "state.json"));
  for (const Card& c : kCards) EXPECT_EQ(saved["tallies"][c.id]["checkIns"], 1) << c.id;
  EXPECT_TRUE(gate.station->Running());
}

}  // namespace
}  // namespace qiv::test
