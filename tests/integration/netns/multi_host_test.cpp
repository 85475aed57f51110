// The check-in network on several hosts, each in a network namespace of its
// own on one private LAN (10.211.0.0/24):
//   conf  .1  qiv-conference-server and MariaDB (TLS, port 3306, dbcongress)
//   srv   .2  the server gate: qiv-station --headless --start-meeting
//   c1    .3  a client gate with its virtual door
//   c2    .4  a client gate with its virtual door
// Client gates name the conference server as ServerIP and the server gate as
// BackUpServerIP; the server gate's UDP announcement makes them open their
// backup links, over which their check-ins reach the server gate (database
// and relay to the other gates) while the message connection carries them to
// the conference server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CheckInHall.h"
#include "MariaDb.h"
#include "dal/AgendaPersonElement.h"
#include "model/RecordJson.h"

namespace qiv::test {
namespace {

constexpr auto kLinkLimit = 45s;  // announcements every 5 s, the direct link waits 3 s

constexpr const char* kAgenda = "ag-demo-1";

// Demo attendees (demo/conference): id, the card bytes the door sends, the
// card number the station forms from them (the bytes and the closing flag).
struct Attendee {
  const char* id;
  const char* cardBytes;
  const char* cardNumber;
};
constexpr Attendee kFirst{"ap0001", "F42C8900", "f42c89007e"};
constexpr Attendee kSecond{"ap0002", "C636FD60", "c636fd607e"};

struct Gate {
  std::string host;
  TempDir dir;
  std::unique_ptr<ChildProcess> door;
  std::unique_ptr<ChildProcess> station;
};

class MultiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = std::make_unique<NetNamespaces>(std::vector<std::string>{"conf", "srv", "c1", "c2"});
    db_ = std::make_unique<MariaDb>(MariaDbOptions{
        .bindAddress = net_->Address("conf"), .port = 3306, .commandPrefix = net_->Exec("conf")});
    db_->ExecuteFile(SourceDir() / "tools/conference-server/schema.sql");
    db_->ExecuteFile(SourceDir() / "tools/conference-server/seed.sql");
    LinkConferenceData();
    StartConferenceServer();
    srv_.host = "srv";
    c1_.host = "c1";
    c2_.host = "c2";
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- conference server\n" << (conf_ ? Tail(conf_->Output() + conf_->Errors()) : "") << "\n";
      for (Gate* g : {&srv_, &c1_, &c2_}) {
        if (g->station) std::cerr << "--- station " << g->host << "\n" << Tail(g->station->Output()) << "\n";
        std::cerr << "--- log " << g->host << "\n" << Tail(StationLogText(g->dir.path())) << "\n";
        if (g->door) std::cerr << "--- door " << g->host << "\n" << Tail(g->door->Output()) << "\n";
      }
    }
    // Processes first, then the database, then the network they ran in.
    for (Gate* g : {&c2_, &c1_, &srv_}) {
      g->station.reset();
      g->door.reset();
    }
    conf_.reset();
    db_.reset();
    net_.reset();
  }

  // The demo meeting with its screen forms: a form with the server-time field
  // makes a station ask the conference server for its time at every check-in,
  // also while this test has stopped the conference server (the station then
  // shows its own clock and goes on).
  void LinkConferenceData() {
    for (const auto& e : std::filesystem::directory_iterator(SourceDir() / "demo/conference"))
      std::filesystem::create_symlink(e.path(), confData_ / e.path().filename().string());
  }

  void StartConferenceServer() {
    conf_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{Program("tools/conference-server/qiv-conference-server"), "--data",
                                 confData_.path().string(), "--bind", "0.0.0.0"},
        ChildOptions{.prefix = net_->Exec("conf")});
    ASSERT_TRUE(conf_->WaitForOutput("qiv-conference-server: HTTP on", kStartLimit)) << conf_->Errors();
  }

  void StopConferenceServer() {
    conf_->Signal(SIGTERM);
    ASSERT_TRUE(conf_->WaitExit(kEventLimit)) << "the conference server did not stop";
  }

  // An HTTP request to the conference server from its own host (the admin
  // routes are served to that host only); its JSON answer, or an empty
  // object when there is none.
  model::Json ConferenceRequest(const std::string& method, const std::string& path, const std::string& body = {}) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "10", "-X", method};
    if (method == "POST") argv.insert(argv.end(), {"--data-binary", body});
    argv.push_back("http://127.0.0.1:9800" + path);
    const ProgramResult r = RunProgram(argv, {.prefix = net_->Exec("conf")});
    model::Json answer = model::Json::parse(r.output, nullptr, false);
    return r.status == 0 && answer.is_object() ? answer : model::Json::object();
  }

  model::Json Operator(const std::string& command) { return ConferenceRequest("POST", "/admin/command", command); }

  // The attendee as the conference server has it now.
  std::optional<model::T_AgendaPerson> ConferenceAttendee(const std::string& id) {
    const model::Json answer =
        ConferenceRequest("POST", "/vhwcapi/v1/web/api/service/congresscontrol/getpersonforcheckdoor", "{}");
    if (!answer.contains("datarecord")) return std::nullopt;
    for (const auto& element : answer["datarecord"]["agendaperson"]) {
      model::T_AgendaPerson p = dal::ReadAgendaPerson(element);
      if (p.AP_ID == id) return p;
    }
    return std::nullopt;
  }

  bool CheckedInAtConferenceServer(const std::string& id) {
    const auto p = ConferenceAttendee(id);
    return p && p->AP_CheckState == 1;
  }

  bool CheckedInInDatabase(const std::string& id) {
    return db_->Query("SELECT AP_CheckState FROM dbcongress.T_AgendaPerson WHERE AP_ID = '" + id + "';") == "1\n";
  }

  bool GateConnected(const std::string& host) {
    model::Json status = ConferenceRequest("GET", "/admin/status");
    for (const auto& g : status["gates"])
      if (g.value("address", "").starts_with(net_->Address(host) + ":")) return true;
    return false;
  }

  void WriteConfig(Gate& gate, const std::string& portName, bool isServer) {
    const std::string conf = net_->Address("conf");
    gate.dir.Write("Config.ini",
                   "[Kingbase]\nIP = " + conf + "\nName = dbcongress\nUsername = " + MariaDb::kUser +
                       "\nPassword = " + MariaDb::kPassword + "\n\n[CheckInDoor]\nPortName = " + portName +
                       "\nDoorName = door-" + gate.host +
                       "\nBaudRate = 9600\nDataBits = 8\nStopBits = 1\nParityMode = 0\n\n[SeverData]\nServerIP = " +
                       conf + "\nBackUpServerIP = " + (isServer ? "" : net_->Address("srv")) +
                       "\nHttpFileUrl = http://" + conf + ":9800/\n\n[Other]\nISServer = " +
                       (isServer ? "true" : "false") + "\n");
  }

  void StartStation(Gate& gate, std::vector<std::string> args) {
    args.insert(args.begin(), {Program("src/app/qiv-station"), "--headless"});
    gate.station =
        std::make_unique<ChildProcess>(args, ChildOptions{.workDir = gate.dir.path(), .prefix = net_->Exec(gate.host)});
  }

  void StartServerGate() {
    WriteConfig(srv_, "", true);
    std::filesystem::copy_file(db_->CaFile(), srv_.dir / "mysql-ca.pem");
    StartStation(srv_, {"--start-meeting", kAgenda});
    ASSERT_TRUE(srv_.station->WaitForOutput("bind:start listening...", kStartLimit)) << srv_.station->Errors();
  }

  void StartClientGate(Gate& gate) {
    gate.door = std::make_unique<ChildProcess>(std::vector<std::string>{Program("tools/door-sim/qiv-door-sim")},
                                               ChildOptions{.prefix = net_->Exec(gate.host)});
    const std::optional<std::string> pty = gate.door->FirstLine(kStartLimit);
    ASSERT_TRUE(pty && pty->starts_with("/")) << gate.door->Errors();
    WriteConfig(gate, *pty, false);
    StartStation(gate, {});
  }

  void ReadCard(Gate& gate, const Attendee& a) {
    ASSERT_TRUE(gate.door->WriteLine(std::string("in ") + a.cardBytes));
    ASSERT_TRUE(gate.station->WaitForOutput(a.cardNumber, kEventLimit)) << "the card read did not reach " << gate.host;
  }

  std::unique_ptr<NetNamespaces> net_;
  std::unique_ptr<MariaDb> db_;
  TempDir confData_;
  std::unique_ptr<ChildProcess> conf_;
  Gate srv_, c1_, c2_;
};

TEST_F(MultiHostTest, CheckInsReachDatabaseOtherGatesAndConferenceServerAcrossItsRestart) {
  ASSERT_NO_FATAL_FAILURE(StartServerGate());
  ASSERT_NO_FATAL_FAILURE(StartClientGate(c1_));
  ASSERT_NO_FATAL_FAILURE(StartClientGate(c2_));

  // The announcement reaches both clients, and each opens its backup link to the server gate.
  for (Gate* g : {&c1_, &c2_}) {
    SCOPED_TRACE(g->host);
    EXPECT_TRUE(g->station->WaitForOutput("--远程IP: " + net_->Address("srv") + ":9000", kLinkLimit));
    EXPECT_TRUE(srv_.station->WaitForOutput("客户端链接 " + net_->Address(g->host) + ":", kLinkLimit));
    EXPECT_TRUE(WaitUntil([&] { return GateConnected(g->host); }, kReconnectLimit)) << "no message connection";
    // The session state asked for at the congress start is answered by the
    // conference server and by the server gate, each with a check-in start.
    EXPECT_TRUE(g->station->WaitForOutput("entering 启动报到门设备", kEventLimit, 2));
  }
  ASSERT_FALSE(HasFailure());

  // The operator's check-in start, sent to each client gate, opens its door once more.
  for (Gate* g : {&c1_, &c2_}) {
    SCOPED_TRACE(g->host);
    const size_t opens = g->station->CountInOutput("entering 启动报到门设备");
    const size_t inits = g->door->CountInOutput("recv init");
    const model::Json sent = Operator("checkin @" + net_->Address(g->host));
    EXPECT_EQ(sent.value("gates", 0), 1) << sent.dump();
    EXPECT_TRUE(g->station->WaitForOutput("entering 启动报到门设备", kEventLimit, opens + 1));
    EXPECT_TRUE(g->door->WaitForOutput("recv init", kEventLimit, inits + 1)) << "the door was not opened";
  }
  ASSERT_FALSE(HasFailure());

  // A card at c1: the server gate records it and relays it to c2; the
  // conference server counts it.
  ASSERT_NO_FATAL_FAILURE(ReadCard(c1_, kFirst));
  EXPECT_TRUE(WaitUntil([&] { return CheckedInInDatabase(kFirst.id); }, kEventLimit)) << "not in T_AgendaPerson";
  EXPECT_TRUE(c2_.station->WaitForOutput(std::string("报到人ID：") + kFirst.id, kEventLimit)) << "not relayed to c2";
  EXPECT_EQ(c1_.station->CountInOutput(std::string("报到人ID：") + kFirst.id), 0u)
      << "relayed back to the gate it came from";
  EXPECT_TRUE(WaitUntil([&] { return CheckedInAtConferenceServer(kFirst.id); }, kEventLimit));

  // A check-in made while the conference server is away arrives once it is back.
  ASSERT_NO_FATAL_FAILURE(StopConferenceServer());
  ASSERT_FALSE(CheckedInInDatabase(kSecond.id));
  ASSERT_NO_FATAL_FAILURE(ReadCard(c1_, kSecond));
  EXPECT_TRUE(WaitUntil([&] { return CheckedInInDatabase(kSecond.id); }, kEventLimit));
  ASSERT_NO_FATAL_FAILURE(StartConferenceServer());
  EXPECT_TRUE(WaitUntil([&] { return CheckedInAtConferenceServer(kSecond.id); }, kReconnectLimit))
      << "the check-in made while the conference server was down was lost";
  for (Gate* g : {&srv_, &c1_, &c2_}) EXPECT_TRUE(g->station->Running()) << g->host << " ended";
}

// A server gate stopped (SIGTERM) while a client's check-in waits for the
// database still writes it before it ends: the client gate counted it
// delivered once the server gate's TCP acknowledged it.
TEST_F(MultiHostTest, AStoppedServerGateWritesTheCheckInsItTookFirst) {
  ASSERT_NO_FATAL_FAILURE(StartServerGate());
  ASSERT_NO_FATAL_FAILURE(StartClientGate(c1_));
  ASSERT_TRUE(srv_.station->WaitForOutput("客户端链接 " + net_->Address("c1") + ":", kLinkLimit));
  // Opened on the answers of the conference server and of the server gate.
  ASSERT_TRUE(c1_.station->WaitForOutput("entering 启动报到门设备", kLinkLimit, 2)) << "the door was not opened";

  db_->Pause();
  ASSERT_NO_FATAL_FAILURE(ReadCard(c1_, kFirst));
  ASSERT_TRUE(WaitUntil([&] { return CheckedInAtConferenceServer(kFirst.id); }, kEventLimit)) << "not reported";
  std::this_thread::sleep_for(500ms);  // the server gate has it; its write waits for the database
  srv_.station->Signal(SIGTERM);
  std::this_thread::sleep_for(500ms);
  db_->Resume();
  EXPECT_TRUE(srv_.station->WaitExit(kEventLimit)) << "the server gate did not end";
  EXPECT_TRUE(CheckedInInDatabase(kFirst.id)) << "the check-in died with the server gate";
}

}  // namespace
}  // namespace qiv::test
