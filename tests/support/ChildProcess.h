// A program started by a test, with its standard input, output and error on
// pipes. Output and errors are collected on a thread of the object's own, so
// a chatty child never blocks on a full pipe. The child runs in a process
// group of its own and dies with the test: the destructor kills the group and
// reaps it, and a child whose test process ends unexpectedly is killed by the
// kernel (parent-death signal — which follows the starting thread, so start
// children from a thread that outlives them, such as the test's own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qiv::test {

struct ChildOptions {
  std::filesystem::path workDir;      // empty: the test's current directory
  std::vector<std::string> prefix;    // run through this, e.g. {"ip", "netns", "exec", NS}
};

class ChildProcess {
 public:
  // argv[0] is searched on PATH unless it holds a "/". Throws when the
  // process cannot be started.
  explicit ChildProcess(std::vector<std::string> argv, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }

  // Writes one line to the child's standard input; false once it is closed.
  bool WriteLine(std::string_view line);
  void CloseInput();

  std::string Output() const;  // standard output so far
  std::string Errors() const;  // standard error so far
  // How often text occurs in the output so far.
  size_t CountInOutput(std::string_view text) const;
  // Waits until the output (from byte `from` on) holds text at least `times`
  // times; false at the limit or when the output ended without it.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit, size_t times = 1,
                     size_t from = 0) const;
  size_t OutputSize() const;
  // The first complete output line, waiting for it up to limit (nullopt at
  // the limit or when the output ended without one).
  std::optional<std::string> FirstLine(std::chrono::milliseconds limit) const;

  void Signal(int sig) const;
  // Waits for the child to end; its wait status, or nullopt at the limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  bool Running();

 private:
  void Collect();
  void KillAndReap();

  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string output_;
  std::string errors_;
  bool stop_ = false;
  bool drained_ = false;  // both streams ended
  std::thread collector_;
};

struct ProgramResult {
  int status = -1;  // exit status; -1 when it did not end normally in time
  std::string output;
  std::string errors;
};

// Runs a program to its end (killed at the limit).
ProgramResult RunProgram(std::vector<std::string> argv, ChildOptions options = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// Polls cond every step until it holds or the limit passes; its last value.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(200));

}  // namespace qiv::test
