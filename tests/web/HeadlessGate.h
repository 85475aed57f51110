// A headless qiv-station in a network namespace of its own ("gate") with the
// reference conference server (its HTTP API on 9800), a virtual door on a
// pseudo-terminal and a stub browser; the page on 9999. The big screen's
// client connects as the door "door-demo-1".
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InNamespace.h"
#include "NetNamespaces.h"
#include "StationProgram.h"
#include "WebClients.h"

namespace qiv::test {

using namespace std::chrono_literals;

// Each wait in the setup gets this limit for itself, not a share of it: the conference server's
// start line, the door's first line and the two waits inside BrowserPid can add up to four
// minutes.
inline constexpr auto kStartLimit = 60s;
inline constexpr auto kEventLimit = 20s;

class HeadlessGateTest : public ::testing::Test {
 protected:
  // The namespace comes first because the programs are started inside it, and the door comes
  // before the station because the station's PortName is the path the door prints.
  void SetUp() override {
    net_ = std::make_unique<NetNamespaces>(std::vector<std::string>{"gate"});
    StartConferenceServer();
    door_ = std::make_unique<ChildProcess>(std::vector<std::string>{ProgramPath("tools/door-sim/qiv-door-sim")},
                                           ChildOptions{.workDir = {}, .prefix = net_->Exec("gate")});
    const std::optional<std::string> pty = door_->FirstLine(kStartLimit);
    // The first line has to look like an absolute path; an error text in its place ends the setup
    // here instead of ending up in the station's configuration.
    ASSERT_TRUE(pty && pty->starts_with("/")) << door_->Errors();
    stubBin_.Write("browser", StubBrowserScript());
    std::filesystem::permissions(stubBin_ / "browser", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    StationConfig config = WithBrowser((stubBin_ / "browser").string());
    config.doorName = "door-demo-1";
    config.serverIp = "127.0.0.1";
    config.portName = *pty;
    // The constructor writes Config.ini from these fields, so they must be complete by now.
    station_ = std::make_unique<StationProgram>(config);
    // Replaces the port the constructor picked outside the namespace. It has to precede Start,
    // which puts the port on the command line.
    station_->UseHttpPort(9999);
    station_->Start({}, {.workDir = {}, .prefix = net_->Exec("gate")});
    ASSERT_TRUE(station_->BrowserPid(kStartLimit)) << station_->Diagnostics();
  }

  void StartConferenceServer() {
    conf_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ProgramPath("tools/conference-server/qiv-conference-server"), "--data",
                                 (SourceDir() / "demo/conference").string(), "--bind", "0.0.0.0"},
        ChildOptions{.workDir = {}, .prefix = net_->Exec("gate")});
    ASSERT_TRUE(conf_->WaitForOutput("qiv-conference-server: HTTP on", kStartLimit)) << conf_->Errors();
  }

  // The client opens its socket while it is being constructed, so the thread inside the namespace
  // is needed just for that; later reads and writes can come from the test's own thread.
  void ConnectScreen() {
    RunInNamespace(net_->Namespace("gate"),
                   [&] { screen_ = std::make_unique<WsTestClient>(9999, "roomid=1&userid=door-demo-1"); });
  }

  bool GateConnected() { return Admin("GET", "/admin/status").find("\"address\"") != std::string::npos; }

  // Diagnostics reads the station's output and its folder, so it runs before the resets. Then the
  // client goes before the station, and the namespace goes after the programs running in it.
  void TearDown() override {
    if (HasFailure() && station_) std::cerr << station_->Diagnostics() << "\n";
    screen_.reset();
    station_.reset();
    door_.reset();
    conf_.reset();
    net_.reset();
  }

  std::string Admin(const std::string& method, const std::string& path, const std::string& body = {}) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "10", "-X", method};
    if (!body.empty()) argv.insert(argv.end(), {"--data-binary", body});
    argv.push_back("http://127.0.0.1:9800" + path);
    return RunProgram(argv, {.workDir = {}, .prefix = net_->Exec("gate")}).output;
  }

  std::unique_ptr<NetNamespaces> net_;
  std::unique_ptr<ChildProcess> conf_, door_;
  TempDir stubBin_;
  std::unique_ptr<StationProgram> station_;
  std::unique_ptr<WsTestClient> screen_;
};

}  // namespace qiv::test
