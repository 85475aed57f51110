// qiv-conference-server: the reference conference server.
//   qiv-conference-server --data DIR [--state DIR] [--bind ADDR] [--http-port N] [--gate-port N]
// Serves the conference API over HTTP and the gates' message connections, and
// takes operator commands from standard input and the HTTP admin routes
// (see OperatorCommands.h), until SIGINT or SIGTERM. Then it stops accepting,
// handles what the gates' sockets still hold, and with --state saves the
// attendees' state, which the next start with the same --state takes back.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include <unistd.h>

#include "ConferenceState.h"
#include "DataSet.h"
#include "GateSide.h"
#include "HttpServer.h"
#include "OperatorCommands.h"
#include "StateFile.h"

namespace {

struct Options {
  std::string data;
  std::string state;  // empty: nothing kept across restarts
  std::string bind = "0.0.0.0";
  int httpPort = 9800;
  int gatePort = 9667;  // the gates' message connections
};

constexpr const char* kUsage =
    "usage: qiv-conference-server --data DIR [--state DIR] [--bind ADDR] [--http-port N] [--gate-port N]\n";

// How long a stop waits for the gates' sockets to be read empty.
constexpr std::chrono::seconds kDrainLimit{3};

bool ParsePort(const std::string& text, int& port) {
  try {
    size_t used = 0;
    const int n = std::stoi(text, &used);
    if (used != text.size() || n < 0 || n > 65535) return false;
    port = n;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--data") {
      o.data = value;
    } else if (arg == "--state") {
      o.state = value;
    } else if (arg == "--bind") {
      o.bind = value;
    } else if (arg == "--http-port") {
      if (!ParsePort(value, o.httpPort)) return false;
    } else if (arg == "--gate-port") {
      if (!ParsePort(value, o.gatePort)) return false;
    } else {
      return false;
    }
  }
  return !o.data.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (!ParseOptions(argc, argv, opts)) {
    std::cerr << kUsage;
    return 2;
  }
  // Signals are taken by sigwait below, so block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    auto data = qiv::confserver::LoadDataSet(opts.data);
    const size_t attendees = data.attendees.size();
    qiv::confserver::ConferenceState state(std::move(data));
    if (!opts.state.empty()) {
      std::filesystem::create_directories(opts.state);
      if (qiv::confserver::LoadStateFile(state, opts.state))
        std::cout << "qiv-conference-server: state restored from " << opts.state << std::endl;
    }
    qiv::confserver::GateServer gates(state, opts.bind, opts.gatePort);
    auto admin = [&gates](std::string_view method, std::string_view target, std::string_view body) {
      return qiv::confserver::HandleAdminRequest(gates, method, target, body);
    };
    qiv::confserver::ConferenceHttpServer http(state, opts.bind, opts.httpPort, {}, admin);
    std::cout << "qiv-conference-server: HTTP on " << opts.bind << ":" << http.Port() << ", gates on " << opts.bind
              << ":" << gates.Port() << ", " << attendees << " attendees" << std::endl;
    qiv::confserver::CommandConsole console(gates, STDIN_FILENO, std::cout);
    int sig = 0;
    sigwait(&signals, &sig);
    console.Stop();
    gates.StopAccepting();
    http.Stop();
    gates.Drain(kDrainLimit);
    gates.Stop();
    if (!opts.state.empty()) {
      qiv::confserver::SaveStateFile(state, opts.state);
      std::cout << "qiv-conference-server: state saved to " << opts.state << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "qiv-conference-server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
