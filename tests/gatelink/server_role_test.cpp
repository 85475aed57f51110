// Server role of the gate link over loopback: client gates on several
// loopback addresses, relays, the announcement and closing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "GateLinkTestPeers.h"

namespace qiv::gatelink::test {
namespace {

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A client-role station whose backup server is the server gate on 127.0.0.1.
struct ClientStation {
  explicit ClientStation(uint16_t serverGatePort) {
    WriteServerAddresses(dir, "127.0.0.9", "127.0.0.1");
    GateLinkPorts ports;
    ports.ServerPort = serverGatePort;
    ports.MessagePort = static_cast<uint16_t>(qiv::test::FreeTcpPort());
    ports.ClientPort = static_cast<uint16_t>(qiv::test::FreeUdpPort());
    link = std::make_unique<QivNetworkComController>(dir.path(), "127.0.0.1", ports, FastTimings());
    link->SetInvokeDeviceEventHandler(events.Handler());
    link->InitQivNetControl();
  }
  qiv::test::TempDir dir;
  EventRecorder events;
  std::unique_ptr<QivNetworkComController> link;
};

class ServerRoleTest : public ::testing::Test {
 protected:
  ServerRoleTest() {
    WriteServerAddresses(dir, "127.0.0.9", "127.0.0.10");  // no test gate uses these
    ports.ListenPort = static_cast<uint16_t>(qiv::test::FreeTcpPort());
    ports.ClientPort = static_cast<uint16_t>(qiv::test::FreeUdpPort());
    ports.MessagePort = static_cast<uint16_t>(qiv::test::FreeTcpPort());
    ports.AnnounceSourcePort = static_cast<uint16_t>(qiv::test::FreeUdpPort());
    ports.AnnounceAddress = "127.0.0.1";
    ports.AnnouncePort = announcements.port();
    link = std::make_unique<QivNetworkComController>(dir.path(), "127.0.0.1", ports, FastTimings());
    link->SetInvokeDeviceEventHandler(events.Handler());
    link->InitQivNetControl();
  }
  std::unique_ptr<TestPeer> Gate(const std::string& host) {
    auto peer = TestPeer::Connect("127.0.0.1", ports.ListenPort, host);
    EXPECT_TRUE(peer) << host;
    return peer;
  }

  qiv::test::TempDir dir;
  qiv::test::TestUdpReceiver announcements;
  GateLinkPorts ports;
  EventRecorder events;
  std::unique_ptr<QivNetworkComController> link;
};

TEST_F(ServerRoleTest, RelaysGoByTheClientsHost) {
  ASSERT_TRUE(link->StartTCPListen());
  auto a = Gate("127.0.0.2");
  auto a2 = Gate("127.0.0.2");  // a second connection of the same host
  auto b = Gate("127.0.0.3");
  auto c = Gate("127.0.0.4");
  ASSERT_TRUE(Eventually([&] { return link->ClientCount() == 4; }));

  // A's check-in: "OK" and a frame with a wrong check are skipped.
  Bytes bad = CheckedFrame(49, 2, "p0");
  bad.back() ^= 0xFF;
  Bytes stream{'O', 'K'};
  for (const Bytes& part : {bad, CheckedFrame(49, 2, "p1")}) stream.insert(stream.end(), part.begin(), part.end());
  ASSERT_TRUE(a->Send(stream));
  const auto got = events.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].source, device::kSourceClientGate);
  EXPECT_EQ(got[0].type, device::kTypeClientPacket);
  EXPECT_EQ(got[0].arg.IPAddress, "127.0.0.2");
  EXPECT_EQ(got[0].arg.CMD, 49);
  EXPECT_EQ(got[0].arg.Value_ExtraInt, 2);
  EXPECT_EQ(got[0].arg.Value_ExtraStr, "p1");

  link->SendToWithOutClientPersonCheckIn("p1", "127.0.0.2");
  link->SendToWithOutClientPersonCheckOut("p2", "127.0.0.2");
  link->ServerSendToApointClientCheckInStart("127.0.0.3");
  link->SendToClientPersonCheckIn("|p1|p3", "127.0.0.3");

  const Bytes in1 = CheckedFrame(52, 0, "p1");
  const Bytes out2 = CheckedFrame(52, 1, "p2");
  const Bytes start = CheckedFrame(48, 0, "");
  const Bytes list = CheckedFrame(52, 0, "|p1|p3");
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  EXPECT_EQ(b->ReadFor(200ms), join({in1, out2, start, list}));
  EXPECT_EQ(c->ReadFor(200ms), join({in1, out2}));
  EXPECT_TRUE(a->ReadFor(100ms).empty());
  EXPECT_TRUE(a2->ReadFor(100ms).empty());

  link->SendToClientPersonCheckIn("|p9", "127.0.0.2");
  EXPECT_EQ(a->ReadFor(200ms), CheckedFrame(52, 0, "|p9"));
  EXPECT_EQ(a2->ReadFor(200ms), CheckedFrame(52, 0, "|p9"));
}

TEST_F(ServerRoleTest, StopAgendaClosesEveryClientAndTheListenerCanReopen) {
  ASSERT_TRUE(link->StartTCPListen());
  EXPECT_FALSE(link->StartTCPListen());  // already listening
  auto a = Gate("127.0.0.2");
  auto b = Gate("127.0.0.3");
  ASSERT_TRUE(Eventually([&] { return link->ClientCount() == 2; }));
  link->StopAgenda();
  EXPECT_EQ(link->ClientCount(), 0u);
  EXPECT_TRUE(a->WaitClosed());
  EXPECT_TRUE(b->WaitClosed());

  ASSERT_TRUE(link->StartTCPListen());  // same port, next meeting
  auto again = Gate("127.0.0.2");
  EXPECT_TRUE(Eventually([&] { return link->ClientCount() == 1; }));
  EXPECT_TRUE(link->TCPListernerClose());
}

TEST_F(ServerRoleTest, ClientGatesAreCappedAndLeaveTheTableWhenTheyGo) {
  link.reset();
  link = std::make_unique<QivNetworkComController>(dir.path(), "127.0.0.1", ports, FastTimings(),
                                                   GateLinkLimits{.maxClientGates = 3});
  link->InitQivNetControl();
  ASSERT_TRUE(link->StartTCPListen());
  std::vector<std::unique_ptr<TestPeer>> gates;
  for (int i = 0; i < 5; ++i) {
    gates.push_back(Gate("127.0.0." + std::to_string(2 + i)));
    // One at a time, so that the first three are the ones kept.
    ASSERT_TRUE(Eventually([&] { return link->ClientCount() == std::min<size_t>(gates.size(), 3); }));
  }
  EXPECT_TRUE(gates[3]->WaitClosed());
  EXPECT_TRUE(gates[4]->WaitClosed());
  EXPECT_FALSE(gates[0]->WaitClosed(100ms));
  EXPECT_EQ(link->ClientCount(), 3u);

  // A gate that goes away leaves room for another.
  gates[0]->Close();
  EXPECT_TRUE(Eventually([&] { return link->ClientCount() == 2; })) << "a closed client stays in the table";
  auto late = Gate("127.0.0.9");
  EXPECT_TRUE(Eventually([&] { return link->ClientCount() == 3; }));
  EXPECT_FALSE(late->WaitClosed(100ms));
}

// One host may hold 16 connections; further ones are closed at once and
// logged once a minute, and other hosts still get in.
TEST_F(ServerRoleTest, OneHostHoldsAtMostSixteenConnections) {
  ASSERT_TRUE(link->StartTCPListen());
  Log::Capture log;
  std::vector<std::unique_ptr<TestPeer>> kept;
  for (int i = 0; i < 16; ++i) kept.push_back(Gate("127.0.0.2"));
  ASSERT_TRUE(Eventually([&] { return link->ClientCount() == 16; }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Gate("127.0.0.2")->WaitClosed()) << "connection " << 17 + i << " was kept";
  auto other = Gate("127.0.0.3");
  EXPECT_TRUE(Eventually([&] { return link->ClientCount() == 17; }));
  EXPECT_FALSE(other->WaitClosed(100ms));
  EXPECT_FALSE(kept.front()->WaitClosed(0ms));
  const std::string text = log.Text();
  const std::string refused = "refused: 16 connections of this host";
  ASSERT_NE(text.find(refused), std::string::npos) << text;
  EXPECT_EQ(text.find(refused, text.find(refused) + 1), std::string::npos) << "logged more than once a minute";
}

// One host floods check-ins, 16 connections of another host read nothing and
// a gate reads normally, checking in now and then. The flooding host is read
// no faster than its frames are relayed, so the reading gate, whose queue is
// small here, keeps its connection and gets every relay in order, and its own
// check-ins are handled without waiting behind the flood.
TEST_F(ServerRoleTest, AFloodingHostIsThrottledAndAReadingGateKeepsItsConnection) {
  link.reset();
  link = std::make_unique<QivNetworkComController>(dir.path(), "127.0.0.1", ports, FastTimings(),
                                                   GateLinkLimits{.relayQueueRoom = 64});
  std::mutex mu;
  std::map<std::string, std::chrono::steady_clock::time_point> handledAt;
  link->SetInvokeDeviceEventHandler([&](device::EventArgSource, device::EventArgType,
                                        const std::vector<device::SeatChangeEventArg>& list) {
    for (const auto& e : list) {  // relayed as the dispatcher does
      if (e.CMD != 49 || (e.Value_ExtraInt & 0xFF) != 2) continue;
      {
        std::lock_guard lock(mu);
        handledAt[e.Value_ExtraStr] = std::chrono::steady_clock::now();
      }
      link->SendToWithOutClientPersonCheckIn(e.Value_ExtraStr, e.IPAddress);
    }
  });
  link->InitQivNetControl();
  ASSERT_TRUE(link->StartTCPListen());
  auto reading = Gate("127.0.0.2");
  std::vector<std::unique_ptr<TestPeer>> silent;
  for (int i = 0; i < 16; ++i) silent.push_back(Gate("127.0.0.5"));
  auto flooder = Gate("127.0.0.6");
  ASSERT_TRUE(Eventually([&] { return link->ClientCount() == 18; }));

  const size_t rssBefore = ResidentBytes();
  constexpr int kFlood = 20000;
  Bytes flood, relays;
  for (int i = 0; i < kFlood; ++i) {
    const std::string id = "f" + std::to_string(i);
    const Bytes in = CheckedFrame(49, 2, id), out = CheckedFrame(52, 0, id);
    flood.insert(flood.end(), in.begin(), in.end());
    relays.insert(relays.end(), out.begin(), out.end());
  }
  std::optional<Bytes> got;
  std::thread reader([&] { got = reading->ReadExactly(relays.size(), 60s); });
  std::thread flooding([&] { EXPECT_TRUE(flooder->Send(flood)); });
  std::map<std::string, std::chrono::steady_clock::time_point> sentAt;
  for (int k = 0; k < 20; ++k) {
    const std::string id = "g" + std::to_string(k);
    sentAt[id] = std::chrono::steady_clock::now();
    if (!reading->Send(CheckedFrame(49, 2, id))) ADD_FAILURE() << "the reading gate was cut off before " << id;
    std::this_thread::sleep_for(50ms);
  }
  flooding.join();
  reader.join();
  ASSERT_TRUE(got.has_value()) << "the reading gate lost its relays";
  EXPECT_TRUE(*got == relays) << "relays out of order or changed";
  EXPECT_FALSE(reading->WaitClosed(0ms)) << "the reading gate was cut off";

  std::chrono::milliseconds worst{0};
  for (const auto& [id, at] : sentAt) {
    std::lock_guard lock(mu);
    ASSERT_TRUE(handledAt.contains(id)) << id;
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(handledAt[id] - at));
  }
  RecordProperty("worst_reading_gate_checkin_delay_ms", static_cast<int>(worst.count()));
  std::printf("worst check-in delay of the reading gate during the flood: %lld ms; resident %zu KiB before, %zu after\n",
              static_cast<long long>(worst.count()), rssBefore >> 10, ResidentBytes() >> 10);
}

// Relays to a client gate that stops reading: enough frames to fill the
// sockets between it and the server gate (loopback buffers hold a few MB).
class StalledClientTest : public ServerRoleTest {
 protected:
  static constexpr int kFrames = 8000;
  void Restart(GateLinkTimings timings, GateLinkLimits limits) {
    link.reset();
    link = std::make_unique<QivNetworkComController>(dir.path(), "127.0.0.1", ports, timings, limits);
    link->InitQivNetControl();
    ASSERT_TRUE(link->StartTCPListen());
  }
  // Connects the gate and waits until it is in the table.
  std::unique_ptr<TestPeer> Joined(const std::string& host, size_t count) {
    auto gate = Gate(host);
    EXPECT_TRUE(Eventually([&] { return link->ClientCount() == count; }));
    return gate;
  }
  void FloodStalledGate() {
    for (int i = 0; i < kFrames; ++i) link->SendToClientPersonCheckIn(ids, "127.0.0.2");
  }
  const std::string ids = [] {
    std::string list;
    while (list.size() < 2000) list += "|p" + std::to_string(100000 + list.size());
    return list;
  }();
};

TEST_F(StalledClientTest, OtherGatesGetTheirRelaysWhileItIsStalled) {
  GateLinkTimings timings = FastTimings();
  timings.peerWriteTimeout = 10s;  // the stalled gate stays connected meanwhile
  Restart(timings, GateLinkLimits{.relayQueueRoom = 2 * kFrames});
  auto stalled = Joined("127.0.0.2", 1);  // first in the table: relayed to first
  auto other = Joined("127.0.0.3", 2);
  FloodStalledGate();
  link->SendToWithOutClientPersonCheckIn("p1", "127.0.0.9");  // a third gate's check-in goes to both
  const Bytes relayed = CheckedFrame(52, 0, "p1");
  EXPECT_EQ(other->ReadExactly(relayed.size(), 5s), relayed);
  EXPECT_EQ(link->ClientCount(), 2u) << "the stalled gate was cut off before the other got its relay";

  // Once it reads again it gets every frame, in order, the relay last.
  const Bytes flood = CheckedFrame(52, 0, ids);
  Bytes expected;
  for (int i = 0; i < kFrames; ++i) expected.insert(expected.end(), flood.begin(), flood.end());
  expected.insert(expected.end(), relayed.begin(), relayed.end());
  EXPECT_EQ(stalled->ReadExactly(expected.size(), 20s), expected);
}

TEST_F(StalledClientTest, IsCutOffWhenItsQueueOverflowsOrItsWriteStalls) {
  const struct {
    const char* name;
    size_t queueRoom;
    std::chrono::milliseconds writeLimit;
    const char* logged;
  } cases[] = {{"queue overflow", 16, 10s, "cut off: too many frames waiting for it"},
               {"write stall", 2 * kFrames, 300ms, "cut off: write failed (write timed out)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GateLinkTimings timings = FastTimings();
    timings.peerWriteTimeout = c.writeLimit;
    Restart(timings, GateLinkLimits{.relayQueueRoom = c.queueRoom});
    auto stalled = Joined("127.0.0.2", 1);
    auto other = Joined("127.0.0.3", 2);
    Log::Capture log;
    FloodStalledGate();
    EXPECT_TRUE(Eventually([&] { return link->ClientCount() == 1; }, 10s)) << "the stalled gate is still connected";
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    EXPECT_TRUE(stalled->WaitClosed(10s));
    // The other gate is still served, and the stalled one may come back.
    link->SendToWithOutClientPersonCheckIn("p2", "127.0.0.9");
    EXPECT_EQ(other->ReadExactly(CheckedFrame(52, 0, "p2").size(), 5s), CheckedFrame(52, 0, "p2"));
    auto back = Joined("127.0.0.2", 2);
  }
}

TEST_F(ServerRoleTest, AnnouncementEveryIntervalAndNoneAfterStop) {
  link->SendCongressIDByUDP("123");
  const Bytes expected{0x7E, 0x71, 0x00, 0x00, 0x03, 0x31, 0x32, 0x33, 0xA3, 0x5A};
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto d = announcements.Receive(2s);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->bytes, expected);
    EXPECT_EQ(d->fromPort, ports.AnnounceSourcePort);
  }
  // Three datagrams take two intervals (200 ms each), not less.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 350ms);
  link->StopAgenda();
  int after = 0;
  while (announcements.Receive(500ms)) ++after;
  EXPECT_LE(after, 1);
}

// A resumed meeting and the one the command line names start at the same
// moment: one announcement runs afterwards, and the process goes on (a
// second thread object replacing a running one would end it).
TEST_F(ServerRoleTest, MeetingStartsAtTheSameMomentLeaveOneAnnouncement) {
  std::vector<std::thread> starts;
  for (int i = 0; i < 4; ++i)
    starts.emplace_back([&] {
      for (int j = 0; j < 20; ++j) link->SendCongressIDByUDP("123");
    });
  for (auto& t : starts) t.join();
  EXPECT_TRUE(announcements.Receive(2s));
  link->StopAgenda();
  // What the many starts sent is read away; then no announcement thread is left sending.
  const auto drainEnd = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < drainEnd && announcements.Receive(300ms)) {
  }
  EXPECT_FALSE(announcements.Receive(600ms)) << "an announcement outlived the stop";
}

TEST_F(ServerRoleTest, ClientGateReachesTheServerGateByItsBackupLink) {
  ClientStation client(ports.ListenPort);
  ASSERT_TRUE(link->StartTCPListen());
  ASSERT_TRUE(client.link->StartTCP(1));
  ASSERT_TRUE(Eventually([&] { return link->ClientCount() == 1; }));

  client.link->SendToServerPersonCheckIn("p7");
  const auto atServer = events.WaitFor(1);
  ASSERT_EQ(atServer.size(), 1u);
  EXPECT_EQ(atServer[0].source, device::kSourceClientGate);
  EXPECT_EQ(atServer[0].arg.Value_ExtraStr, "p7");

  link->SendToClientPersonCheckIn("|p7", "127.0.0.1");
  const auto atClient = client.events.WaitFor(1);
  ASSERT_EQ(atClient.size(), 1u);
  EXPECT_EQ(atClient[0].source, device::kSourceServerGate);  // from its backup server address
  EXPECT_EQ(atClient[0].arg.CMD, 52);
  EXPECT_EQ(atClient[0].arg.Value_ExtraStr, "|p7");
}

TEST_F(ServerRoleTest, ALongCheckedInListReachesTheClientInFramesItReads) {
  ClientStation client(ports.ListenPort);
  ASSERT_TRUE(link->StartTCPListen());
  ASSERT_TRUE(client.link->StartTCP(1));
  ASSERT_TRUE(Eventually([&] { return link->ClientCount() == 1; }));

  std::string ids;
  for (int i = 0; i < 1000; ++i) ids += "|" + std::string(20, 'a') + std::to_string(1000 + i);  // 25 000 bytes
  link->ServerSendToApointClientCheckInStart("127.0.0.1");
  link->SendToClientPersonCheckIn(ids, "127.0.0.1");
  link->SendToClientPersonCheckIn("", "127.0.0.1");  // nobody checked in: one empty list

  ASSERT_TRUE(Eventually([&] {
    const auto got = client.events.Events();
    return !got.empty() && got.back().arg.CMD == 52 && got.back().arg.Value_ExtraStr.empty();
  })) << "the lists did not arrive";
  const auto got = client.events.Events();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front().arg.CMD, 48);
  std::string joined;
  for (size_t i = 1; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].arg.CMD, 52);
    EXPECT_TRUE(got[i].arg.Value_ExtraStr.starts_with("|")) << "cut inside an id";
    joined += got[i].arg.Value_ExtraStr;
  }
  EXPECT_EQ(joined, ids);
}

TEST_F(ServerRoleTest, NonAsciiIdsTravelInGbkAndArriveAsMade) {
  ClientStation client(ports.ListenPort);
  ASSERT_TRUE(link->StartTCPListen());
  ASSERT_TRUE(client.link->StartTCP(1));
  ASSERT_TRUE(Eventually([&] { return link->ClientCount() == 1; }));
  const std::string id = "代表-张三";

  Log::Capture log;
  client.link->SendToServerPersonCheckIn("ap-\xF0\x9F\x98\x80");  // no GBK form: not reported at all
  EXPECT_NE(log.Text().find("cannot be sent in GBK"), std::string::npos) << log.Text();
  EXPECT_EQ(client.link->UnSendCount(), 0u);
  client.link->SendToServerPersonCheckIn(id);
  const auto atServer = events.WaitFor(1);
  ASSERT_EQ(atServer.size(), 1u);
  EXPECT_EQ(atServer[0].arg.Value_ExtraStr, id);

  // Relays carry UTF-8.
  link->SendToWithOutClientPersonCheckIn(id, "127.0.0.9");
  const auto atClient = client.events.WaitFor(1);
  ASSERT_EQ(atClient.size(), 1u);
  EXPECT_EQ(atClient[0].arg.Value_ExtraStr, id);

  // The announced agenda id travels in GBK.
  link->SendCongressIDByUDP("议程一");
  const auto d = announcements.Receive(2s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, CheckedFrame(113, 0, *UTF8GBK("议程一")));
}

}  // namespace
}  // namespace qiv::gatelink::test
