// A check-in hall for tests that run the real programs: hosts in network
// namespaces of their own on one private LAN, the reference conference server
// on the first host, and gates — a virtual door and a headless qiv-station in
// a working folder of their own each. Needs root and iproute2.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "NetNamespaces.h"
#include "TestSupport.h"
#include "model/RecordJson.h"
#include "model/Records.h"

namespace qiv::test {

using namespace std::chrono_literals;

// Bounds of the waits: generous, because these machines are often loaded.
constexpr auto kStartLimit = 60s;
constexpr auto kEventLimit = 20s;      // a card read or command to its effects
constexpr auto kReconnectLimit = 30s;  // message connections retry every 5 s

std::string Program(const std::string& relative);
std::string Tail(const std::string& text, size_t n = 4000);
// A station's log lines: the early log, then the daily files.
std::string StationLogText(const std::filesystem::path& workDir);

struct HallGate {
  explicit HallGate(std::string h) : host(std::move(h)) {}
  std::string host;
  std::vector<std::string> launcher;  // the station is started through it (e.g. prlimit)
  TempDir dir;
  std::unique_ptr<ChildProcess> door;
  std::unique_ptr<ChildProcess> station;
};

class CheckInHall {
 public:
  // hosts[0] is the conference server's host.
  explicit CheckInHall(const std::vector<std::string>& hosts);

  NetNamespaces& Net() { return net_; }
  std::string Address(const std::string& host) const { return net_.Address(host); }

  // The conference server on its host (HTTP 9800, gates 9667), serving the
  // data folder; with a state folder it keeps its state across restarts.
  void StartConferenceServer(const std::filesystem::path& data, const std::filesystem::path& state = {});
  // SIGTERM and the wait for its end (it saves its state first).
  void StopConferenceServer();
  ChildProcess* ConferenceServer() { return conf_.get(); }
  // An HTTP request from the conference server's own host; its JSON answer,
  // or an empty object when there is none.
  model::Json ConferenceRequest(const std::string& method, const std::string& path, const std::string& body = {});
  model::Json Operator(const std::string& command);
  // The attendees as the conference server has them now, by id (empty when it does not answer).
  std::map<std::string, model::T_AgendaPerson> ConferenceAttendees();
  bool GateConnected(const std::string& host);

  // Config.ini of a gate: the conference server as ServerIP and, for a
  // client gate, the server gate's host as BackUpServerIP; a server gate
  // reaches the database on the conference server's host.
  void WriteConfig(HallGate& gate, const std::string& portName, const std::string& serverGateHost);
  void StartStation(HallGate& gate, std::vector<std::string> args = {});
  // Starts the gate's virtual door and writes a client gate's Config.ini for it.
  void StartClientGate(HallGate& gate, const std::string& serverGateHost = {});
  // What the programs printed and logged, for a failing test.
  std::string Report(const std::vector<HallGate*>& gates);

 private:
  NetNamespaces net_;
  std::string confHost_;
  std::vector<std::string> confArgs_;
  std::unique_ptr<ChildProcess> conf_;
};

}  // namespace qiv::test
