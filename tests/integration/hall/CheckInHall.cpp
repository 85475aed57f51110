/*
 * Runs a check-in hall out of real child processes, each started inside its host's network
 * namespace through the prefix from net_.Exec. The conference server is queried with curl from its
 * own host, and the query helpers turn its JSON answers into what tests poll for. A gate is built
 * in a fixed order: its door prints a terminal path, that path goes into Config.ini, and then the
 * station starts in the same folder. Fatal assertions here leave only the helper, so a test has to
 * check for them to stop as well.
 */
#include "CheckInHall.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "MariaDb.h"
#include "dal/AgendaPersonElement.h"

namespace qiv::test {

std::string Program(const std::string& relative) { return (BinaryDir() / relative).string(); }

// Counts bytes, so the cut may fall inside a multi-byte character; the dots come on top of n, so
// 4001 bytes with n = 4000 give 4003.
std::string Tail(const std::string& text, size_t n) {
  return text.size() > n ? "..." + text.substr(text.size() - n) : text;
}

std::string StationLogText(const std::filesystem::path& workDir) {
  std::string text;
  if (std::filesystem::exists(workDir / "log.log")) text += ReadFile(workDir / "log.log");
  // The directory iterator throws on a missing folder, and a station that has just started may not
  // have made it yet.
  if (!std::filesystem::exists(workDir / "log")) return text;
  // Files come in no specified order, so the text suits searching and counting, not comparing the
  // order of lines across files.
  for (const auto& e : std::filesystem::recursive_directory_iterator(workDir / "log"))
    if (e.is_regular_file()) text += ReadFile(e.path());
  return text;
}

CheckInHall::CheckInHall(const std::vector<std::string>& hosts) : net_(hosts), confHost_(hosts.at(0)) {}

void CheckInHall::StartConferenceServer(const std::filesystem::path& data, const std::filesystem::path& state) {
  confArgs_ = {Program("tools/conference-server/qiv-conference-server"), "--data", data.string(), "--bind", "0.0.0.0"};
  if (!state.empty()) confArgs_.insert(confArgs_.end(), {"--state", state.string()});
  // The new process is created before the old object is released, so a restart needs
  // StopConferenceServer first; otherwise two servers want the same ports.
  conf_ = std::make_unique<ChildProcess>(confArgs_, ChildOptions{.prefix = net_.Exec(confHost_)});
  ASSERT_TRUE(conf_->WaitForOutput("qiv-conference-server: HTTP on", kStartLimit)) << conf_->Errors();
}

// conf_ is kept after the exit, so Report can still show what the stopped server printed.
void CheckInHall::StopConferenceServer() {
  conf_->Signal(SIGTERM);
  const std::optional<int> status = conf_->WaitExit(kEventLimit);
  ASSERT_TRUE(status) << "the conference server did not stop";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << conf_->Errors();
}

model::Json CheckInHall::ConferenceRequest(const std::string& method, const std::string& path,
                                           const std::string& body) {
  std::vector<std::string> argv = {"curl", "-s", "--max-time", "10", "-X", method};
  // The body is dropped for other methods; curl takes a body that begins with @ as a file name.
  if (method == "POST") argv.insert(argv.end(), {"--data-binary", body});
  argv.push_back("http://127.0.0.1:9800" + path);
  const ProgramResult r = RunProgram(argv, {.prefix = net_.Exec(confHost_)});
  // With exceptions off, bad or empty output parses to a discarded value, which is no object and
  // so ends as the empty answer.
  model::Json answer = model::Json::parse(r.output, nullptr, false);
  return r.status == 0 && answer.is_object() ? answer : model::Json::object();
}

model::Json CheckInHall::Operator(const std::string& command) {
  return ConferenceRequest("POST", "/admin/command", command);
}

std::map<std::string, model::T_AgendaPerson> CheckInHall::ConferenceAttendees() {
  const model::Json answer =
      ConferenceRequest("POST", "/vhwcapi/v1/web/api/service/congresscontrol/getpersonforcheckdoor", "{}");
  std::map<std::string, model::T_AgendaPerson> out;
  if (!answer.contains("datarecord")) return out;
  for (const auto& element : answer["datarecord"]["agendaperson"]) {
    model::T_AgendaPerson p = dal::ReadAgendaPerson(element);
    // The key is copied before the record is moved, since a pair builds its first member first; a
    // repeated id keeps the first record.
    out.emplace(p.AP_ID, std::move(p));
  }
  return out;
}

bool CheckInHall::GateConnected(const std::string& host) {
  model::Json status = ConferenceRequest("GET", "/admin/status");
  // With no answer, indexing the non-const object adds a null and the loop runs zero times. The
  // colon ends the address, so a host ending in .1 does not match one ending in .12.
  for (const auto& g : status["gates"])
    if (g.value("address", "").starts_with(net_.Address(host) + ":")) return true;
  return false;
}

void CheckInHall::WriteConfig(HallGate& gate, const std::string& portName, const std::string& serverGateHost) {
  const std::string conf = net_.Address(confHost_);
  // The gate's own name makes it the server gate, an empty name a client without backup, and
  // another host's name a client with that host as backup.
  const bool isServer = serverGateHost == gate.host;
  const std::string backup = isServer || serverGateHost.empty() ? "" : net_.Address(serverGateHost);
  gate.dir.Write("Config.ini",
                 "[Kingbase]\nIP = " + conf + "\nName = dbcongress\nUsername = " + MariaDb::kUser +
                     "\nPassword = " + MariaDb::kPassword + "\n\n[CheckInDoor]\nPortName = " + portName +
                     "\nDoorName = door-" + gate.host +
                     "\nBaudRate = 9600\nDataBits = 8\nStopBits = 1\nParityMode = 0\n\n[SeverData]\nServerIP = " +
                     conf + "\nBackUpServerIP = " + backup + "\nHttpFileUrl = http://" + conf +
                     ":9800/\n\n[Other]\nISServer = " + (isServer ? "true" : "false") + "\n");
}

void CheckInHall::StartStation(HallGate& gate, std::vector<std::string> args) {
  args.insert(args.begin(), {Program("src/app/qiv-station"), "--headless"});
  // Inserted in front of the previous insert: launcher {prlimit} and args {x} give prlimit,
  // qiv-station, --headless, x.
  args.insert(args.begin(), gate.launcher.begin(), gate.launcher.end());
  gate.station =
      std::make_unique<ChildProcess>(args, ChildOptions{.workDir = gate.dir.path(), .prefix = net_.Exec(gate.host)});
}

void CheckInHall::StartClientGate(HallGate& gate, const std::string& serverGateHost) {
  gate.door = std::make_unique<ChildProcess>(std::vector<std::string>{Program("tools/door-sim/qiv-door-sim")},
                                             ChildOptions{.prefix = net_.Exec(gate.host)});
  // The terminal path is known only once the door runs, so the door has to start before the
  // configuration is written.
  const std::optional<std::string> pty = gate.door->FirstLine(kStartLimit);
  ASSERT_TRUE(pty && pty->starts_with("/")) << gate.door->Errors();
  WriteConfig(gate, *pty, serverGateHost);
  StartStation(gate);
}

namespace {

// How a station that is no longer running ended.
std::string Ended(ChildProcess& station) {
  // Called once the station is seen not running, so a zero wait is enough to collect the status.
  const std::optional<int> status = station.WaitExit(std::chrono::milliseconds(0));
  if (!status) return "unknown";
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "status " + std::to_string(WEXITSTATUS(*status));
}

}  // namespace

std::string CheckInHall::Report(const std::vector<HallGate*>& gates) {
  std::string out = "--- conference server\n" + (conf_ ? Tail(conf_->Output() + conf_->Errors()) : "") + "\n";
  for (HallGate* g : gates) {
    if (g->station) {
      out += "--- station " + g->host + (g->station->Running() ? "" : " (ended: " + Ended(*g->station) + ")") + "\n" +
             Tail(g->station->Output()) + "\n";
      // Kept apart from the output so that each gets its own tail and long output cannot push the
      // errors out.
      if (const std::string errors = g->station->Errors(); !errors.empty())
        out += "--- station " + g->host + " standard error\n" + Tail(errors) + "\n";
    }
    out += "--- log " + g->host + "\n" + Tail(StationLogText(g->dir.path())) + "\n";
    if (g->door) out += "--- door " + g->host + "\n" + Tail(g->door->Output()) + "\n";
  }
  return out;
}

}  // namespace qiv::test
