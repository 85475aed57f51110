// A qiv-station program run by a test in a working folder of its own, with a
// stub browser that records how it was started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace qiv::test {

struct StationConfig {
  std::string doorName = "door1";
  std::string chromePath;  // empty: the launcher installed next to the program
  std::string windowSize = "1920,1080";
  std::string windowPosition = "1920,0";
  std::string serverIp = "192.0.2.1";  // no conference server: an address nobody answers
  std::string portName;
};

inline StationConfig WithBrowser(std::string chromePath) {
  StationConfig c;
  c.chromePath = std::move(chromePath);
  return c;
}

// A browser stand-in: writes its name and arguments (one a line) to
// "browser-args" and its process id to "browser-pid" in its working folder,
// then sleeps (or, with exitAtOnce, ends).
std::string StubBrowserScript(bool exitAtOnce = false);

class StationProgram {
 public:
  explicit StationProgram(const StationConfig& config);
  ~StationProgram();

  const std::filesystem::path& Dir() const { return dir_.path(); }
  const TempDir& Folder() const { return dir_; }
  void Start(std::vector<std::string> extraArgs = {}, ChildOptions options = {});
  ChildProcess& Process() { return *process_; }
  int HttpPort() const { return httpPort_; }
  void UseHttpPort(int port) { httpPort_ = port; }

  // The process id from "Firefox started with PID: <pid>"; none at the limit.
  std::optional<pid_t> BrowserPid(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The stub's "browser-args" lines (name first), waiting for the file.
  std::vector<std::string> BrowserArgs(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::string LogText() const;
  std::string Diagnostics() const;

 private:
  TempDir dir_;
  int httpPort_;
  std::unique_ptr<ChildProcess> process_;
  std::optional<pid_t> browser_;
};

std::string ProgramPath(const std::string& relative);
bool ProcessGone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A browser is gone, and a station started again serves, this soon after a station ended.
inline constexpr std::chrono::milliseconds kGoneLimit = std::chrono::seconds(2) * kSlowdown;
// The descriptors a process holds ("0", "1", ...).
std::set<std::string> OpenDescriptors(pid_t pid);
// The processes of a process group.
std::vector<pid_t> GroupMembers(pid_t pgid);
// The station answers the meeting-view page on its port.
bool ServesPage(int port);
// Starts the station again in its folder and on its port: success once it
// serves the page within the limit and has launched a browser of its own.
::testing::AssertionResult ComesBack(StationProgram& station, std::chrono::milliseconds limit);

}  // namespace qiv::test
