// The operator's commands to the gates, one line of text each, taken from
// standard input (CommandConsole) and from the HTTP admin routes:
//
//   start AGENDA [@GATE]   113 with parameter 0: the congress of AGENDA started
//   stop AGENDA [@GATE]    113 with parameter 1: the congress stopped
//   checkin [@GATE]        48: start check-in
//   close [@GATE]          51: close the door
//   end [@GATE]            56: end the meeting
//   ack [DATA] [@GATE]     57: taken by the gates without action
//   status                 the connected gates
//   help                   this list
//
// Without @GATE a command goes to every connected gate; GATE is a gate's
// "host:port" as the status shows it, or a host (all its gates).
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "ApiHandler.h"
#include "GateSide.h"

namespace qiv::confserver {

struct CommandAnswer {
  bool ok = true;
  std::string text;   // for the console
  model::OJson json;  // for the admin route
};

CommandAnswer RunOperatorCommand(GateServer& gates, std::string_view line);

// The admin routes: POST /admin/command (the body is one command line) and
// GET /admin/status. Both answer JSON.
ApiAnswer HandleAdminRequest(GateServer& gates, std::string_view method, std::string_view target,
                             std::string_view body);

// Runs the commands read from a file descriptor (standard input), one per
// line, on a thread of its own, and writes each answer to `out`. Reading ends
// at the end of input or at Stop() (or destruction), which joins the thread.
class CommandConsole {
 public:
  static constexpr size_t kMaxLine = 4096;

  CommandConsole(GateServer& gates, int fd, std::ostream& out);
  ~CommandConsole();
  CommandConsole(const CommandConsole&) = delete;
  CommandConsole& operator=(const CommandConsole&) = delete;
  void Stop();
  bool Finished() const { return finished_; }  // reading has ended

 private:
  void Run();
  void Answer(std::string_view line);
  void ReportLongLine();

  GateServer& gates_;
  const int fd_;
  std::ostream& out_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace qiv::confserver
