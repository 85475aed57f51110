// Client role of the gate link over loopback: the message connection to a
// test conference server, direct connections and the UDP listener.
#include <gtest/gtest.h>

#include "GateLinkTestPeers.h"
#include "net/tcpmsg/Codec.h"

namespace qiv::gatelink::test {
namespace {

constexpr const char* kServerIp = "127.0.0.1";
constexpr const char* kBackupIp = "127.0.0.3";

class ClientRoleTest : public ::testing::Test {
 protected:
  ClientRoleTest() {
    WriteServerAddresses(dir, kServerIp, kBackupIp);
    ports.MessagePort = static_cast<uint16_t>(qiv::test::FreeTcpPort());
    ports.ServerPort = direct.port();
    ports.ClientPort = static_cast<uint16_t>(qiv::test::FreeUdpPort());
  }
  void Init(GateLinkLimits limits = {}) {
    link = std::make_unique<QivNetworkComController>(dir.path(), "127.0.0.1", ports, timings, limits);
    link->SetInvokeDeviceEventHandler(events.Handler());
    link->InitQivNetControl();
  }
  // The conference server comes up and the station connects to it.
  std::unique_ptr<TestPeer> ServerUp() {
    server = std::make_unique<TestListener>(kServerIp, ports.MessagePort);
    auto peer = server->Accept();
    EXPECT_TRUE(peer);
    return peer;
  }

  qiv::test::TempDir dir;
  TestListener direct{kServerIp};  // the server gate's direct port
  GateLinkPorts ports;
  GateLinkTimings timings = FastTimings();
  EventRecorder events;
  std::unique_ptr<TestListener> server;
  std::unique_ptr<QivNetworkComController> link;
};

TEST_F(ClientRoleTest, CheckInsMadeWhileTheServerIsDownArriveFirstAndInOrder) {
  Log::Capture log;
  Init();
  link->SendToServerPersonCheckIn("a1");
  link->SendToServerPersonCheckOut("a2");
  EXPECT_EQ(link->UnSendCount(), 2u);
  EXPECT_NE(log.Text().find("SendToServer发送卡号失败:{[126 49 2 0 2 97 49 "), std::string::npos) << log.Text();

  auto peer = ServerUp();
  ASSERT_TRUE(peer);
  link->SendToServerPersonCheckIn("a3");  // made while the connection is being set up
  const auto records = ReadRecords(*peer, 3);
  EXPECT_EQ(records, (std::vector<Bytes>{CheckedFrame(49, 2, "a1"), CheckedFrame(49, 3, "a2"),
                                         CheckedFrame(49, 2, "a3")}));
  EXPECT_EQ(link->UnSendCount(), 0u);

  // The server restarts: what is made meanwhile waits and comes first again.
  server.reset();
  peer->Close();
  ASSERT_TRUE(Eventually([&] { return !link->IsConnect(); }));
  link->SendToServerGetCongressStatus();
  auto again = ServerUp();
  ASSERT_TRUE(again);
  link->SendToServerPersonCheckIn("a4");
  EXPECT_EQ(ReadRecords(*again, 2), (std::vector<Bytes>{CheckedFrame(53, 0, ""), CheckedFrame(49, 2, "a4")}));
}

TEST_F(ClientRoleTest, PendingFramesBeyondTheSendQueueAreKeptAndDeliveredLater) {
  Init();
  constexpr int kFrames = 300;  // more than the new connection's queue of 256
  for (int i = 0; i < kFrames; ++i) link->SendToServerPersonCheckIn("p" + std::to_string(i));
  auto peer = ServerUp();
  ASSERT_TRUE(peer);
  const auto records = ReadRecords(*peer, kFrames);
  ASSERT_EQ(records.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(records[i], CheckedFrame(49, 2, "p" + std::to_string(i))) << i;
  EXPECT_TRUE(Eventually([&] { return link->UnSendCount() == 0; }));
}

// The queue for the conference server holds what its room (count or bytes)
// allows; the check-ins beyond wait in the journal and follow, in their
// order, once the server takes them. A state request that finds no room is
// dropped, and said.
TEST_F(ClientRoleTest, CheckInsBeyondTheQueuesRoomWaitInTheJournal) {
  const struct {
    const char* name;
    GateLinkLimits limits;
  } cases[] = {{"count", GateLinkLimits{.unsentRoom = 20}}, {"bytes", GateLinkLimits{.unsentBytes = 150}}};
  constexpr int kFrames = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log::Capture log;
    server.reset();
    Init(c.limits);
    for (int i = 0; i < kFrames; ++i) link->SendToServerPersonCheckIn("p" + std::to_string(i));
    EXPECT_LE(link->UnSendCount(), 20u);
    EXPECT_EQ(link->JournalPendingCount(), static_cast<size_t>(kFrames));
    link->SendToServerGetCongressStatus();
    EXPECT_NE(log.Text().find("not journaled, dropped: [126 53 "), std::string::npos) << log.Text();

    auto peer = ServerUp();
    ASSERT_TRUE(peer);
    const auto records = ReadRecords(*peer, kFrames);
    ASSERT_EQ(records.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(records[i], CheckedFrame(49, 2, "p" + std::to_string(i))) << i;
    EXPECT_TRUE(Eventually([&] { return link->UnSendCount() == 0 && link->JournalPendingCount() == 0; }));
    link.reset();
  }
}

TEST_F(ClientRoleTest, AMeetingEndDropsStateRequestsButKeepsCheckIns) {
  Init();
  link->SendToServerPersonCheckIn("old");
  link->SendToServerGetCongressStatus();
  link->SendToServerPersonCheckOut("older");
  link->ClearUnSendToServerData();
  EXPECT_EQ(link->UnSendCount(), 2u);
  auto peer = ServerUp();
  ASSERT_TRUE(peer);
  link->SendToServerPersonCheckIn("new");
  EXPECT_EQ(ReadRecords(*peer, 3), (std::vector<Bytes>{CheckedFrame(49, 2, "old"), CheckedFrame(49, 3, "older"),
                                                        CheckedFrame(49, 2, "new")}));
}

TEST_F(ClientRoleTest, ARecordPayloadBecomesOnePacketPerFrame) {
  Init();
  auto peer = ServerUp();
  ASSERT_TRUE(peer);
  const Bytes f48 = CheckedFrame(48, 0, "");
  const Bytes f52 = CheckedFrame(52, 0, "|x|y");
  Bytes two = f48;
  two.insert(two.end(), f52.begin(), f52.end());
  ASSERT_TRUE(peer->Send(tcpmsg::EncodeRecord(1, Bytes{'O', 'K', 0x7E})));  // not a frame: ignored
  ASSERT_TRUE(peer->Send(tcpmsg::EncodeRecord(1, two)));
  ASSERT_TRUE(peer->Send(tcpmsg::EncodeRecord(1, CheckedFrame(50, 0, "x|3|7"))));

  const auto got = events.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].arg.CMD, 48);
  EXPECT_EQ(got[1].arg.CMD, 52);
  EXPECT_EQ(got[1].arg.Value_ExtraStr, "|x|y");
  EXPECT_EQ(got[1].arg.Data, (Bytes{'|', 'x', '|', 'y'}));
  EXPECT_EQ(got[2].arg.Value_ExtraStr, "x|3|7");
  for (const auto& e : got) {
    EXPECT_EQ(e.source, device::kSourceServerGate);
    EXPECT_EQ(e.type, device::kTypeServerPacket);
    EXPECT_EQ(e.arg.IPAddress, kServerIp);
  }
}

// A client gate takes datagrams from its server gates only; another host's
// check-in datagram is dropped and logged once a minute. A server gate
// raises such a datagram as a client gate's event.
TEST_F(ClientRoleTest, UdpAnnouncementsAreCheckedAndTakenFromTheServerGatesOnly) {
  Log::Capture log;
  Init();
  const Bytes good = CheckedFrame(113, 0, "123");
  Bytes bad = good;
  bad.back() ^= 0xFF;
  const Bytes checkIn = CheckedFrame(49, 2, "p1");
  qiv::test::SendDatagram("127.0.0.1", ports.ClientPort, bad, kBackupIp);
  qiv::test::SendDatagram("127.0.0.1", ports.ClientPort, good, kBackupIp);
  qiv::test::SendDatagram("127.0.0.1", ports.ClientPort, checkIn, "127.0.0.4");
  qiv::test::SendDatagram("127.0.0.1", ports.ClientPort, good, "127.0.0.4");
  qiv::test::SendDatagram("127.0.0.1", ports.ClientPort, CheckedFrame(113, 0, *UTF8GBK("议程一")), kBackupIp);
  const auto got = events.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].arg.Value_ExtraStr, "议程一");  // agenda ids come in GBK
  EXPECT_EQ(got[0].source, device::kSourceServerGate);  // the backup address counts as the server
  EXPECT_EQ(got[0].type, device::kTypeServerPacket);
  EXPECT_EQ(got[0].arg.IPAddress, kBackupIp);
  EXPECT_EQ(got[0].arg.CMD, 113);
  EXPECT_EQ(got[0].arg.Value_ExtraStr, "123");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.Events().size(), 2u) << "a datagram of another host was taken";
  const std::string text = log.Text();
  const std::string dropped = "UDP datagram from 127.0.0.4 dropped";
  ASSERT_NE(text.find(dropped), std::string::npos) << text;
  EXPECT_EQ(text.find(dropped, text.find(dropped) + 1), std::string::npos) << "logged more than once a minute";

  link.reset();
  dir.Write("Config.ini", "[SeverData]\nServerIP = " + std::string(kServerIp) + "\nBackUpServerIP = " + kBackupIp +
                              "\n[Other]\nISServer = 1\n");
  EventRecorder atServerGate;
  link = std::make_unique<QivNetworkComController>(dir.path(), "127.0.0.1", ports, timings);
  link->SetInvokeDeviceEventHandler(atServerGate.Handler());
  link->InitQivNetControl();
  qiv::test::SendDatagram("127.0.0.1", ports.ClientPort, checkIn, "127.0.0.4");
  const auto raised = atServerGate.WaitFor(1);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].source, device::kSourceClientGate);
  EXPECT_EQ(raised[0].type, device::kTypeClientPacket);
  EXPECT_EQ(raised[0].arg.IPAddress, "127.0.0.4");
}

TEST_F(ClientRoleTest, BothDirectConnectionsFailWhenTheBackupIsUnreachable) {
  Init();
  EXPECT_FALSE(link->StartTCP(2));  // nothing listens on the backup address
  EXPECT_TRUE(direct.Accept(1s));   // the server connection was made first
  EXPECT_FALSE(link->StartTCP(9));
}

TEST_F(ClientRoleTest, DirectConnectionsReadersAndTheBackupCopy) {
  TestListener backup(kBackupIp, ports.ServerPort);
  Init();
  ASSERT_TRUE(link->StartTCP(2));
  auto serverGate = direct.Accept();
  auto backupGate = backup.Accept();
  ASSERT_TRUE(serverGate && backupGate);
  EXPECT_EQ(backupGate->ReadExactly(2), (Bytes{'O', 'K'}));

  // The server reader passes frames unchecked, the backup reader drops bad ones.
  Bytes badCheck = CheckedFrame(52, 0, "|s");
  badCheck.back() ^= 0xFF;
  ASSERT_TRUE(backupGate->Send(badCheck));
  ASSERT_TRUE(serverGate->Send(badCheck));
  ASSERT_TRUE(backupGate->Send(CheckedFrame(52, 1, "b")));
  const auto got = events.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : got) seen.emplace_back(e.arg.IPAddress, e.arg.Value_ExtraStr);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{kServerIp, "|s"}, {kBackupIp, "b"}}));

  // A frame for the server also goes to the backup gate.
  link->SendToServerPersonCheckIn("c1");
  EXPECT_EQ(backupGate->ReadExactly(9), CheckedFrame(49, 2, "c1"));
}

TEST_F(ClientRoleTest, TheBackUpLinkComesBackByItselfWithWhatWaitedForIt) {
  auto backup = std::make_unique<TestListener>(kBackupIp, ports.ServerPort);
  Init();
  ASSERT_TRUE(link->StartTCP(1));
  auto gate = backup->Accept();
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->ReadExactly(2), (Bytes{'O', 'K'}));

  // The server gate leaves its meeting: its connections and listener close.
  gate.reset();
  backup.reset();
  ASSERT_TRUE(Eventually([&] { return !link->IsBackUpConnect(); })) << "a closed link still counts as up";
  link->SendToServerPersonCheckIn("b1");
  link->SendToServerPersonCheckOut("b2");
  EXPECT_EQ(link->BackUpQueuedCount(), 2u);

  // Its next meeting: the link is made again without a congress start.
  backup = std::make_unique<TestListener>(kBackupIp, ports.ServerPort);
  auto again = backup->Accept();
  ASSERT_TRUE(again) << "the backup link was not made again";
  Bytes expected{'O', 'K'};
  for (const Bytes& f : {CheckedFrame(49, 2, "b1"), CheckedFrame(49, 3, "b2")})
    expected.insert(expected.end(), f.begin(), f.end());
  EXPECT_EQ(again->ReadExactly(expected.size()), expected);
  EXPECT_TRUE(Eventually([&] { return link->IsBackUpConnect() && link->BackUpQueuedCount() == 0; }));

  // A repeated congress start keeps the live link instead of replacing it.
  ASSERT_TRUE(link->StartTCP(1));
  EXPECT_FALSE(backup->Accept(300ms)) << "a live link was replaced";
  EXPECT_FALSE(again->WaitClosed(300ms));
}

TEST_F(ClientRoleTest, OnlyTheServerLinkSettlesBeforeUse) {
  TestListener backup(kBackupIp, ports.ServerPort);
  timings.directConnectWait = 4s;
  Init();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(link->StartTCP(1));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "the backup link waited before its \"OK\"";
  auto gate = backup.Accept();
  ASSERT_TRUE(gate);
  EXPECT_EQ(gate->ReadExactly(2, 1s), (Bytes{'O', 'K'}));

  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(link->StartTCP(0));
  EXPECT_GE(std::chrono::steady_clock::now() - t1, 4s);
}

// Check-ins stay in the journal until the conference server's TCP has
// acknowledged them; state requests are never journaled.
TEST_F(ClientRoleTest, JournalKeepsCheckInsUntilTheServerAcknowledgesThem) {
  Init();
  link->SetCurrentAgenda("co-1", "ag-1");
  link->SendToServerPersonCheckIn("a1");
  link->SendToServerGetCongressStatus();
  EXPECT_EQ(link->JournalPendingCount(), 1u);
  auto peer = ServerUp();
  ASSERT_TRUE(peer);
  EXPECT_EQ(ReadRecords(*peer, 2).size(), 2u);
  EXPECT_TRUE(Eventually([&] { return link->JournalPendingCount() == 0; }));
  EXPECT_EQ(std::filesystem::file_size(dir / "pending.journal"), 0u);
}

// What a stopped station left in its journal waits for the current agenda:
// its check-ins then go first, in order; those of another agenda are dropped.
TEST_F(ClientRoleTest, EarlierRunsCheckInsOfTheCurrentAgendaGoFirst) {
  Init();
  link->SetCurrentAgenda("co-1", "ag-old");
  link->SendToServerPersonCheckIn("x1");
  link->SetCurrentAgenda("co-1", "ag-1");
  link->SendToServerPersonCheckIn("a1");
  link->SendToServerPersonCheckOut("a2");
  link.reset();

  Log::Capture log;
  Init();
  EXPECT_EQ(link->HeldFromEarlierRun(), 3u);
  auto peer = ServerUp();
  ASSERT_TRUE(peer);
  EXPECT_TRUE(ReadRecords(*peer, 1, 300ms).empty()) << "sent before the current agenda was known";
  link->SetCurrentAgenda("co-1", "ag-1");
  link->SendToServerPersonCheckIn("a3");
  EXPECT_EQ(ReadRecords(*peer, 3), (std::vector<Bytes>{CheckedFrame(49, 2, "a1"), CheckedFrame(49, 3, "a2"),
                                                       CheckedFrame(49, 2, "a3")}));
  EXPECT_NE(log.Text().find("check-in of agenda \"ag-old\""), std::string::npos) << log.Text();
  EXPECT_TRUE(Eventually([&] { return link->JournalPendingCount() == 0; }));
}

// A disk that takes no more bytes: every check-in still goes out, each
// unjournaled one is an error line, and the operator is told once.
TEST_F(ClientRoleTest, UnwritableJournalWarnsTheOperatorAndStillSends) {
  std::filesystem::create_symlink("/dev/full", dir / "pending.journal");
  Log::Capture log;
  Init();
  std::vector<std::string> warnings;
  link->SetJournalWarning([&](const std::string& text) { warnings.push_back(text); });
  link->SetCurrentAgenda("co-1", "ag-1");
  link->SendToServerPersonCheckIn("a1");
  link->SendToServerPersonCheckIn("a2");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("No space left on device"), std::string::npos) << warnings[0];
  const auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("not journaled") != std::string::npos; }),
            2)
      << log.Text();
  auto peer = ServerUp();
  ASSERT_TRUE(peer);
  EXPECT_EQ(ReadRecords(*peer, 2), (std::vector<Bytes>{CheckedFrame(49, 2, "a1"), CheckedFrame(49, 2, "a2")}));
}

TEST_F(ClientRoleTest, ShortFramesAreRefused) {
  Init();
  ::testing::internal::CaptureStdout();
  link->SendToServer(Bytes{0x7E, 0x35, 0, 0});
  link->SendToServer(Bytes{});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("不能向远程端口发送不完整的数据5！"), std::string::npos);
  EXPECT_NE(out.find("不能向远程端口发送空数据！"), std::string::npos);
  EXPECT_EQ(link->UnSendCount(), 0u);
}

TEST_F(ClientRoleTest, StartsAndStopsRepeatedly) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Init();
    link->SendToServerPersonCheckIn("x");
    link->Stop();
  }
  // A stopped link still holds what it could not send.
  EXPECT_EQ(link->UnSendCount(), 1u);
}

}  // namespace
}  // namespace qiv::gatelink::test
