// No window and no door waits for a peer that hangs. A server gate in this
// process (real station, real widgets offscreen) with the reference
// conference server, MariaDB and an FTP server; one of them hangs — frozen
// with SIGSTOP, or accepting and never answering — and meanwhile:
// - a card read at the door is applied and reported (journaled, queued for the
//   conference server) within 100 ms;
// - "补报" gives control back to the window within 100 ms, its button stays
//   disabled until the request ends, and the window's event loop keeps running;
// - the peer's own operator action (congress tree, client gate's check-in,
//   photo sync) returns within 100 ms.
// Once the peer answers again every started call ends by itself.
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "MariaDb.h"
#include "SilentServer.h"
#include "UiTestSupport.h"
#include "device/QIVDevice.h"
#include "gatelink/GateFrame.h"

namespace qiv::test {
namespace {

constexpr auto kPrompt = std::chrono::milliseconds(100) * kSlowdown;

template <class F>
std::chrono::milliseconds Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

device::SeatChangeEventArg CardRead(const std::string& card) {
  device::SeatChangeEventArg read;
  read.Value_ExtraStr = card;
  read.Value_ExtraInt = device::kDirectionIn;
  return read;
}

// The peers a server gate talks to; each case makes one of them hang.
struct Peers {
  ConferenceServer conference;
  MariaDb db;
  std::optional<SilentServer> ftp{std::in_place};
};

struct HungPeer {
  const char* name;
  std::function<void(Peers&)> hang, release;
  // The action that waits on this peer; it must return at once.
  std::function<void(Peers&, Gate&)> action;
};

void ShowServerLayout(Peers&, Gate& gate) {
  gate.Windows().SetLayout(3, {}, {});
  EXPECT_EQ(gate.Main().Content()->findChild<QTreeWidget*>("congressTree")->topLevelItemCount(), 0)
      << "the tree came from a database that hangs";
}

void ClientGateCheckIn(Peers&, Gate& gate) {
  device::SeatChangeEventArg packet;
  packet.CMD = gatelink::kCmdPersonCheck;
  packet.Value_ExtraInt = gatelink::kConstCheckIn;
  packet.Value_ExtraStr = "ap0005";
  packet.IPAddress = "127.0.0.9";
  gate.Station().Events().OnDeviceEventHandler(device::kSourceClientGate, device::kTypeClientPacket, {packet});
}

void SyncPhotos(Peers&, Gate& gate) {
  QTest::mouseClick(Find<QAbstractButton>(gate.Main().Content(), "syncPhotos"), Qt::LeftButton);
}

void PrintTo(const HungPeer& peer, std::ostream* os) { *os << peer.name; }

const HungPeer kCases[] = {
    {"ConferenceServerFrozen", [](Peers& p) { p.conference.Pause(); }, [](Peers& p) { p.conference.Resume(); }, {}},
    {"DatabaseFrozen", [](Peers& p) { p.db.Pause(); }, [](Peers& p) { p.db.Resume(); },
     [](Peers& p, Gate& g) {
       ShowServerLayout(p, g);
       ClientGateCheckIn(p, g);
     }},
    // The FTP server stands in Config.ini from the start; it accepts and never greets.
    {"FtpServerSilent", [](Peers&) {}, [](Peers& p) { p.ftp.reset(); }, SyncPhotos},
};

class WindowFreezeTest : public ::testing::TestWithParam<HungPeer> {
 protected:
  void SetUp() override {
    peers_.db.ExecuteFile(SourceDir() / "tools/conference-server/schema.sql");
    peers_.db.ExecuteFile(SourceDir() / "tools/conference-server/seed.sql");
    gate_.emplace(
        GateConfig{.isServer = true,
                   .ftpPort = std::to_string(peers_.ftp->port()),
                   .databasePort = peers_.db.port(),
                   .extra = std::string("Username = ") + MariaDb::kUser + "\nPassword = " + MariaDb::kPassword + "\n",
                   .caFile = peers_.db.CaFile()},
        &peers_.conference);
    ASSERT_TRUE(gate_->Station().Events().LoadAgenda(""));
    gate_->Station().Lifecycle().SetCongressStatus(2);
    ASSERT_TRUE(WaitFor([&] { return gate_->Windows().Report() != nullptr && gate_->Windows().CallsRunning() == 0; }));
    Click(gate_->Main().Content(), "attendeeManagement");
    ASSERT_NE(gate_->Windows().AttendeeList(), nullptr);
  }

  void TearDown() override {
    // Whatever hangs answers again (or goes), so that every call started ends.
    if (released_) return;
    GetParam().release(peers_);
  }

  Peers peers_;
  std::optional<Gate> gate_;
  bool released_ = false;
};

TEST_P(WindowFreezeTest, DoorAndWindowsGoOnWhileAPeerHangs) {
  const HungPeer& peer = GetParam();
  peer.hang(peers_);
  core::Station& station = gate_->Station();

  // The door's thread: ap0001's card.
  std::chrono::milliseconds doorTook{};
  std::thread door([&] {
    doorTook = Timed([&] {
      station.Events().OnDeviceEventHandler(device::kSourceDoor, device::kTypeDoorCard, {CardRead("f42c89007e")});
    });
  });
  door.join();
  EXPECT_LT(doorTook, kPrompt);
  EXPECT_EQ(station.Cache().Lock()->GetAgendaPersonByID("ap0001")->AP_CheckState, 1);

  // "补报" on the second row.
  ui::AttendeeListWindow* list = gate_->Windows().AttendeeList();
  auto* checkIn = Find<QAbstractButton>(list, "checkIn");
  ASSERT_NE(checkIn, nullptr);
  gate_->Actions().CurrentAPID = {.row = 1, .column = 0};
  EXPECT_LT(Timed([&] { QTest::mouseClick(checkIn, Qt::LeftButton); }), kPrompt);
  bool ticked = false;
  QTimer::singleShot(10, [&] { ticked = true; });
  EXPECT_TRUE(WaitFor([&] { return ticked; }, kPrompt * 5)) << "the window's event loop stands still";

  if (peer.action) {
    std::chrono::milliseconds took = Timed([&] { peer.action(peers_, *gate_); });
    EXPECT_LT(took, kPrompt);
  }

  peer.release(peers_);
  released_ = true;
  EXPECT_TRUE(WaitFor([&] { return gate_->Windows().CallsRunning() == 0 && checkIn->isEnabled(); }))
      << "a call stays running after its peer answered again";
  // The request went through once the conference server answered.
  EXPECT_EQ(station.Cache().Lock()->GetAgendaPersonByID("ap0002")->AP_CheckState, 1);
  EXPECT_EQ(peers_.conference.CheckState("ap0002"), 1);
  CloseDialogs();
}

INSTANTIATE_TEST_SUITE_P(HungPeers, WindowFreezeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HungPeer>& info) { return info.param.name; });

}  // namespace
}  // namespace qiv::test
