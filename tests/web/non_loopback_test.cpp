// Commands that end the station or its screen, from a client on another host
// (network namespaces): ignored; the same from the station's own host: obeyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "InNamespace.h"
#include "NetNamespaces.h"
#include "TestSupport.h"
#include "WebClients.h"
#include "common/Log.h"
#include "web/ClientManager.h"
#include "web/WebService.h"

namespace qiv::test {
namespace {

using namespace std::chrono_literals;
using localcache::AnyMap;

// Puts a station and a peer in network namespaces of their own and sends closing commands from
// each side, so that the sender's host decides the outcome. Callbacks on the hub count the ends
// and the handler runs, while the "electron" client shows whether a close reaches the screen. The
// commands to be ignored go first, while both counters are still zero; the obeyed one follows over
// connections opened before.
TEST(NonLoopbackPeerTest, CloseExeAndCloseElectronFromAnotherHostAreIgnored) {
  NetNamespaces net({"station", "peer"});
  web::ClientManager hub;
  // The test thread reads these while the callbacks raise them, hence atomics.
  std::atomic<int> ended{0}, handlers{0};
  hub.EndProcess = [&](int) { ++ended; };
  hub.InvokeEventHandlers = [&] { ++handlers; };
  hub.Start();
  web::WebServiceOptions options;
  options.port = 0;
  web::WebService service(options, hub, [](const AnyMap&) { return AnyMap::object(); });
  // A socket belongs to the namespace it is created in, so the service has to start inside the
  // station's.
  RunInNamespace(net.Namespace("station"), [&] { service.Start(); });

  std::unique_ptr<WsTestClient> electron, local, remote;
  RunInNamespace(net.Namespace("station"), [&] {
    electron = std::make_unique<WsTestClient>(service.Port(), "userid=electron");
    local = std::make_unique<WsTestClient>(service.Port(), "userid=local");
  });
  RunInNamespace(net.Namespace("peer"), [&] {
    WsClientOptions toStation;
    toStation.host = net.Address("station");
    remote = std::make_unique<WsTestClient>(service.Port(), "userid=remote", toStation);
  });

  Log::Capture capture;
  remote->Send(R"({"ContentType":"CloseEXE"})");
  remote->Send(R"({"ContentType":"closeElectron"})");
  // The wait also gives both commands time to take effect before the counters are read.
  EXPECT_FALSE(electron->Read(2500ms)) << "the screen was told to close";
  EXPECT_EQ(ended, 0) << "the station was ended";
  EXPECT_EQ(handlers, 0);
  const std::string log = capture.Text();
  EXPECT_NE(log.find("CloseEXE from " + net.Address("peer") + ":"), std::string::npos) << log;
  EXPECT_NE(log.find("closeElectron from " + net.Address("peer") + ":"), std::string::npos) << log;
  remote->Send(R"({"ContentType":"refresh"})");
  EXPECT_TRUE(remote->Read()) << "the remote client lost its connection";

  local->Send(R"({"ContentType":"closeElectron"})");
  const std::optional<std::string> close = electron->Read();
  ASSERT_TRUE(close);
  EXPECT_NE(close->find(R"("contenttype":"ScreenClose")"), std::string::npos);
  // Polled, because the screen may get its message before the handler has run.
  EXPECT_TRUE(WaitUntil([&] { return handlers == 1; }, 5s, 10ms));

  electron.reset();
  local.reset();
  remote.reset();
  service.Stop();
  hub.Stop();
}

}  // namespace
}  // namespace qiv::test
