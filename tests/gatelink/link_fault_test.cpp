// Faults of the network under the gate link, in network namespaces: the host
// of the conference server and the server gate ("conf") loses its link while
// the station's gate link ("gate") is connected to it — its programs restart
// meanwhile, or it never answers again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "GateLinkTestPeers.h"
#include "NetNamespaces.h"

namespace qiv::gatelink::test {
namespace {

constexpr uint16_t kMessagePort = 9667;
constexpr uint16_t kServerGatePort = 19667;

// Runs f on a thread inside the network namespace ns: the sockets it makes,
// and the threads it starts, belong to that namespace.
template <class F>
auto InNamespace(const std::string& ns, F f) {
  std::optional<decltype(f())> result;
  std::exception_ptr error;
  std::thread t([&] {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
    try {
      if (!entered) throw std::runtime_error("cannot enter the network namespace " + ns);
      result.emplace(f());
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

class LinkFaultTest : public ::testing::Test {
 protected:
  LinkFaultTest() {
    WriteServerAddresses(dir, net.Address("conf"), net.Address("conf"));
    ports.MessagePort = kMessagePort;
    ports.ServerPort = kServerGatePort;
    link = InNamespace(net.Namespace("gate"), [&] {
      auto l = std::make_unique<QivNetworkComController>(dir.path(), net.Address("gate"), ports, FastTimings());
      l->SetInvokeDeviceEventHandler(events.Handler());
      l->InitQivNetControl();
      return l;
    });
  }
  std::unique_ptr<TestListener> Listen(uint16_t port) {
    return InNamespace(net.Namespace("conf"), [&] { return std::make_unique<TestListener>(net.Address("conf"), port); });
  }
  // Down: the host neither receives nor answers anything, not even a reset.
  void SetLink(const std::string& host, bool up) {
    const auto r = qiv::test::RunProgram({"ip", "-n", net.Namespace(host), "link", "set", "eth0", up ? "up" : "down"});
    ASSERT_EQ(r.status, 0) << r.errors;
  }
  void SetConfLink(bool up) { SetLink("conf", up); }

  qiv::test::NetNamespaces net{{"conf", "gate"}, "10.212.0"};
  qiv::test::TempDir dir;
  GateLinkPorts ports;
  EventRecorder events;
  std::unique_ptr<QivNetworkComController> link;
};

TEST_F(LinkFaultTest, ACheckInInADeadConnectionReachesTheRestartedConferenceServer) {
  auto server = Listen(kMessagePort);
  auto peer = server->Accept(10s);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(Eventually([&] { return link->IsConnect(); }));

  ASSERT_NO_FATAL_FAILURE(SetConfLink(false));
  link->SendToServerPersonCheckIn("a1");
  link->SendToServerGetCongressStatus();
  link->SendToServerPersonCheckOut("a2");
  EXPECT_EQ(link->UnSendCount(), 0u) << "the connection should have taken the frames";
  // The conference server restarts meanwhile and forgets the connection.
  peer.reset();
  server.reset();
  server = Listen(kMessagePort);
  ASSERT_NO_FATAL_FAILURE(SetConfLink(true));

  auto again = server->Accept(15s);
  ASSERT_TRUE(again) << "the gate did not reconnect";
  link->SendToServerPersonCheckIn("a3");
  EXPECT_EQ(ReadRecords(*again, 3, 10s), (std::vector<Bytes>{CheckedFrame(49, 2, "a1"), CheckedFrame(49, 3, "a2"),
                                                             CheckedFrame(49, 2, "a3")}));
  // The state request lost with the connection is not asked again.
  EXPECT_TRUE(again->ReadFor(300ms, 1s).empty());
}

TEST_F(LinkFaultTest, AHostThatVanishedIsNoticedWithinTheLinkTimeoutAndWhatItMissedComesAfter) {
  auto server = Listen(kMessagePort);
  auto serverGate = Listen(kServerGatePort);
  auto peer = server->Accept(10s);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(link->StartTCP(1));
  auto gatePeer = serverGate->Accept();
  ASSERT_TRUE(gatePeer);
  ASSERT_TRUE(Eventually([&] { return link->IsConnect() && link->IsBackUpConnect(); }));

  // Idle links: the keep-alive probes go unanswered.
  ASSERT_NO_FATAL_FAILURE(SetConfLink(false));
  EXPECT_TRUE(Eventually([&] { return !link->IsConnect() && !link->IsBackUpConnect(); }, 10s))
      << "an idle link to a vanished host still counts as up";

  ASSERT_NO_FATAL_FAILURE(SetConfLink(true));
  peer = server->Accept(10s);
  gatePeer = serverGate->Accept(10s);
  ASSERT_TRUE(peer && gatePeer) << "the links did not come back";
  ASSERT_TRUE(Eventually([&] { return link->IsConnect() && link->IsBackUpConnect(); }));

  // A check-in written into links whose peer never acknowledges it.
  ASSERT_NO_FATAL_FAILURE(SetConfLink(false));
  link->SendToServerPersonCheckIn("c1");
  EXPECT_TRUE(Eventually([&] { return !link->IsConnect() && !link->IsBackUpConnect(); }, 10s));
  // Both queues hold it again once the links are taken down.
  EXPECT_TRUE(Eventually([&] { return link->UnSendCount() == 1 && link->BackUpQueuedCount() == 1; }));

  ASSERT_NO_FATAL_FAILURE(SetConfLink(true));
  peer = server->Accept(10s);
  gatePeer = serverGate->Accept(10s);
  ASSERT_TRUE(peer && gatePeer) << "the links did not come back";
  EXPECT_EQ(ReadRecords(*peer, 1, 10s), std::vector<Bytes>{CheckedFrame(49, 2, "c1")});
  Bytes helloThenCheckIn{'O', 'K'};
  const Bytes c1 = CheckedFrame(49, 2, "c1");
  helloThenCheckIn.insert(helloThenCheckIn.end(), c1.begin(), c1.end());
  EXPECT_EQ(gatePeer->ReadExactly(helloThenCheckIn.size(), 10s), helloThenCheckIn);
}

// The server gate ("conf") with a client gate ("gate") that vanishes: a
// connection that sends no frame and answers no keep-alive probe for the idle
// time leaves the table, and a live idle one stays.
TEST_F(LinkFaultTest, AServerGateClosesAClientGateThatVanished) {
  qiv::test::TempDir serverDir;
  WriteServerAddresses(serverDir, net.Address("conf"), net.Address("conf"));
  GateLinkPorts serverPorts;
  serverPorts.ListenPort = kServerGatePort;
  GateLinkTimings timings = FastTimings();
  timings.clientIdleTimeout = 3s;
  auto serverGate = InNamespace(net.Namespace("conf"), [&] {
    auto l = std::make_unique<QivNetworkComController>(serverDir.path(), net.Address("conf"), serverPorts, timings);
    l->InitQivNetControl();
    EXPECT_TRUE(l->StartTCPListen());
    return l;
  });
  auto client = InNamespace(net.Namespace("gate"), [&] { return TestPeer::Connect(net.Address("conf"), kServerGatePort); });
  ASSERT_TRUE(client);
  ASSERT_TRUE(Eventually([&] { return serverGate->ClientCount() == 1; }));
  std::this_thread::sleep_for(timings.clientIdleTimeout + 1s);
  EXPECT_EQ(serverGate->ClientCount(), 1u) << "a live idle client gate was closed";

  ASSERT_NO_FATAL_FAILURE(SetLink("gate", false));
  const auto down = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually([&] { return serverGate->ClientCount() == 0; }, 3 * timings.clientIdleTimeout))
      << "a vanished client gate keeps its place";
  std::printf("vanished client gate closed after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - down)
                                         .count()));
  ASSERT_NO_FATAL_FAILURE(SetLink("gate", true));
}

}  // namespace
}  // namespace qiv::gatelink::test
