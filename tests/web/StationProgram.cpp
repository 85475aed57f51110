/*
 * Writes a station's configuration into a temporary folder, runs the program there and watches it
 * through its output, its files and /proc. The constructor fixes the folder and picks a port;
 * Start launches the program with both, and may be called again to run it anew on the same files.
 * BrowserPid and BrowserArgs then wait for traces of the stub browser, one in the station's output
 * and the other in a file the stub leaves in its working folder. The process id found on the way
 * is kept, so that the destructor can end that browser. The free functions look at processes from
 * outside and need no station object.
 */
#include "StationProgram.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>

#include "WebClients.h"

namespace qiv::test {

// The arguments go to a temporary name and are moved into place last, so whoever sees browser-args
// finds it complete, with browser-pid already written. The exec keeps the shell's process id, so
// the recorded id is that of the sleeping process.
std::string StubBrowserScript(bool exitAtOnce) {
  return std::string("#!/bin/sh\n"
                     "{ printf '%s\\n' \"$0\"; printf '%s\\n' \"$@\"; } > browser-args.tmp\n"
                     "echo $$ > browser-pid\n"
                     "mv browser-args.tmp browser-args\n") +
         (exitAtOnce ? "exit 0\n" : "exec sleep 600\n");
}

std::string ProgramPath(const std::string& relative) { return (BinaryDir() / relative).string(); }

bool ProcessGone(pid_t pid, std::chrono::milliseconds limit) {
  // Signal 0 delivers nothing and just tests for existence. ESRCH is required because a refusal
  // such as EPERM means the process is there; a zombie not yet reaped also still counts as there.
  return WaitUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, limit, std::chrono::milliseconds(20));
}

std::set<std::string> OpenDescriptors(pid_t pid) {
  std::set<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    fds.insert(e.path().filename().string());
  return fds;
}

std::vector<pid_t> GroupMembers(pid_t pgid) {
  std::vector<pid_t> members;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then left out.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid pgrp ...: the command may hold spaces and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t ppid = 0, group = 0;
    // For "41 (a b) S 1 40" the fields read are state S, parent 1 and group 40, so process 41
    // belongs to group 40. Zombies are left out: they have ended and merely wait to be reaped.
    if (rest >> state >> ppid >> group && group == pgid && state != "Z") members.push_back(std::stoi(name));
  }
  return members;
}

// A refused connection throws in HttpRequest and becomes false here, which lets callers poll while
// the station is still starting.
bool ServesPage(int port) {
  try {
    return HttpRequest(port, "GET", "/screen/web/meetingview.html").status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

::testing::AssertionResult ComesBack(StationProgram& station, std::chrono::milliseconds limit) {
  station.Start();
  const auto started = std::chrono::steady_clock::now();
  if (!WaitUntil([&] { return ServesPage(station.HttpPort()); }, limit, std::chrono::milliseconds(20)))
    return ::testing::AssertionFailure() << "no page within " << limit.count() << " ms\n" << station.Diagnostics();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Start has replaced the process object, so this searches the new run's output; a browser
  // announced by the earlier run does not satisfy it.
  if (!station.BrowserPid()) return ::testing::AssertionFailure() << "no browser\n" << station.Diagnostics();
  return ::testing::AssertionSuccess() << "served after " << took.count() << " ms";
}

// The configuration is written once, here. Changing the StationConfig afterwards has no effect,
// whereas the port is not in the file and can change until Start.
StationProgram::StationProgram(const StationConfig& c) : httpPort_(FreeTcpPort()) {
  dir_.Write("Config.ini", "[CheckInDoor]\nPortName = " + c.portName + "\nDoorName = " + c.doorName +
                               "\nBaudRate = 9600\nWindowsize = " + c.windowSize +
                               "\nWindowposition = " + c.windowPosition + "\nChromePath = " + c.chromePath +
                               "\nBigPara = 1\n\n[SeverData]\nServerIP = " + c.serverIp +
                               "\nBackUpServerIP = \nHttpFileUrl = http://" + c.serverIp +
                               ":9800/\n\n[Other]\nISServer = false\n");
  std::filesystem::create_directories(dir_ / "public");
}

// The station is ended first, then the browser by group and by its own id, which covers a browser
// that leads no group. This works on the id BrowserPid stored; without a successful call there is
// nothing to kill.
StationProgram::~StationProgram() {
  process_.reset();
  // A browser the station failed to end must not outlive the test.
  if (browser_) ::kill(-*browser_, SIGKILL), ::kill(*browser_, SIGKILL);
}

void StationProgram::Start(std::vector<std::string> extraArgs, ChildOptions options) {
  std::vector<std::string> argv = {ProgramPath("src/app/qiv-station"), "--headless", "--http-port",
                                   std::to_string(httpPort_)};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // Overrides the caller's working folder, because Config.ini and the logs live in this one; the
  // other options, such as the prefix, pass through.
  options.workDir = dir_.path();
  process_ = std::make_unique<ChildProcess>(argv, options);
}

std::optional<pid_t> StationProgram::BrowserPid(std::chrono::milliseconds limit) {
  if (!process_->WaitForOutput("Firefox started with PID: ", limit)) return std::nullopt;
  if (!process_->WaitForOutput("\n", limit)) return std::nullopt;
  std::smatch m;
  const std::string out = process_->Output();
  // The pattern includes the line end so that a number still being written is not taken short,
  // such as 12 out of 1234.
  if (!std::regex_search(out, m, std::regex(R"(Firefox started with PID: (\d+)\n)"))) return std::nullopt;
  browser_ = static_cast<pid_t>(std::stol(m[1]));
  return browser_;
}

std::vector<std::string> StationProgram::BrowserArgs(std::chrono::milliseconds limit) {
  const auto file = dir_ / "browser-args";
  // The stub moves the file into place in one step, so its existence is enough to read it whole.
  // An empty result means the limit passed.
  if (!WaitUntil([&] { return std::filesystem::exists(file); }, limit, std::chrono::milliseconds(20))) return {};
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Collects log.log and whatever lies below the log folder. The directory listing has no fixed
// order, so the text suits searching but not comparing the order of entries from different files.
std::string StationProgram::LogText() const {
  std::string text;
  if (std::filesystem::exists(dir_ / "log.log")) text += ReadFile(dir_ / "log.log");
  if (std::filesystem::exists(dir_ / "log"))
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "log"))
      if (e.is_regular_file()) text += ReadFile(e.path());
  return text;
}

std::string StationProgram::Diagnostics() const {
  if (!process_) return "(not started)";
  return "--- output\n" + process_->Output() + "\n--- errors\n" + process_->Errors() + "\n--- log\n" + LogText();
}

}  // namespace qiv::test
