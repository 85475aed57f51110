/*
 * Turns one line of text into an action on the gates and an answer in two forms, text for the
 * console and JSON for HTTP. The admin routes and the console thread both go through
 * RunOperatorCommand, which splits the line, looks for the verb in a table of frame commands and
 * then tries the two verbs that send nothing. It takes no lock, so HTTP threads and the console
 * can call into the GateServer at the same time.
 */
#include "OperatorCommands.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <vector>

#include "gatelink/GateFrame.h"

namespace qiv::confserver {

using model::OJson;

namespace {

constexpr std::string_view kHelp =
    "commands: start AGENDA [@GATE] | stop AGENDA [@GATE] | checkin [@GATE] | close [@GATE] | end [@GATE] | "
    "ack [DATA] [@GATE] | status | help";

enum class DataArg { None, Required, Optional };

// A command that sends one frame to the gates.
struct SendCommand {
  std::string_view verb;
  uint8_t cmd;
  uint8_t cnst;
  DataArg data;
  bool gbk;  // agenda ids travel in GBK, as a server gate sends them
};

// The verbs start and stop share a command code and differ in cnst: "stop A7" goes out as
// kCmdCongress with 1 and A7 in GBK.
constexpr SendCommand kSendCommands[] = {
    {"start", gatelink::kCmdCongress, 0, DataArg::Required, true},
    {"stop", gatelink::kCmdCongress, 1, DataArg::Required, true},
    {"checkin", gatelink::kCmdCheckInStart, 0, DataArg::None, false},
    {"close", gatelink::kCmdCloseDoor, 0, DataArg::None, false},
    {"end", gatelink::kCmdStopAgenda, 0, DataArg::None, false},
    {"ack", gatelink::kCmdAccepted, 0, DataArg::Optional, false},
};

struct CommandLine {
  std::string verb;
  std::vector<std::string> args;
  std::string target;  // after "@"; empty: every gate
};

// Only the last word can name the target: "stop A7 @hall:4000" gives the argument A7 and the
// target hall:4000, while "stop @hall A7" keeps two arguments, which RunSend refuses.
CommandLine Parse(std::string_view line) {
  std::istringstream in{std::string(line)};
  CommandLine c;
  in >> c.verb;
  for (std::string word; in >> word;) c.args.push_back(word);
  if (!c.args.empty() && c.args.back().starts_with('@')) {
    c.target = c.args.back().substr(1);
    c.args.pop_back();
  }
  return c;
}

CommandAnswer Refuse(std::string text) {
  OJson json{{"error", text}};
  return {false, std::move(text), std::move(json)};
}

CommandAnswer Status(GateServer& gates) {
  const auto list = gates.Gates();
  std::string text = std::to_string(list.size()) + (list.size() == 1 ? " gate" : " gates") + " connected";
  OJson json = OJson::array();
  for (const GateInfo& g : list) {
    const std::string since = g.connectedAt.DateTimeText();
    text += "\n" + g.address + "  connected " + since + "  frames " + std::to_string(g.framesReceived);
    json.push_back(OJson{{"address", g.address}, {"connected", since}, {"frames", g.framesReceived}});
  }
  return {true, std::move(text), OJson{{"gates", std::move(json)}}};
}

CommandAnswer RunSend(GateServer& gates, const SendCommand& sc, const CommandLine& c) {
  const size_t maxArgs = sc.data == DataArg::None ? 0 : 1;
  const size_t minArgs = sc.data == DataArg::Required ? 1 : 0;
  if (c.args.size() < minArgs) return Refuse(c.verb + ": the agenda id is missing");
  if (c.args.size() > maxArgs) return Refuse(c.verb + ": too many arguments");
  std::string data = c.args.empty() ? std::string() : c.args.front();
  if (sc.gbk) {
    const auto converted = gatelink::UTF8GBK(data);
    if (!converted) return Refuse(c.verb + ": the text cannot be sent in GBK");
    data = *converted;
  }
  // Checked after the conversion because the limit applies to the bytes sent, and a Chinese
  // character usually takes three bytes in UTF-8 but two in GBK.
  if (data.size() > gatelink::kMaxFrameData) return Refuse(c.verb + ": the text is too long for a frame");
  // Reaching no gate is not a refusal: the answer is still ok and reports 0 gates.
  const size_t sent = gates.Send(sc.cmd, sc.cnst, data, c.target);
  std::string text = std::to_string(sc.cmd) + " sent to " + std::to_string(sent) + (sent == 1 ? " gate" : " gates");
  return {true, std::move(text), OJson{{"command", c.verb}, {"code", sc.cmd}, {"gates", sent}}};
}

}  // namespace

CommandAnswer RunOperatorCommand(GateServer& gates, std::string_view line) {
  const CommandLine c = Parse(line);
  for (const SendCommand& sc : kSendCommands)
    if (c.verb == sc.verb) return RunSend(gates, sc, c);
  if (c.verb == "status" || c.verb == "help") {
    if (!c.args.empty() || !c.target.empty()) return Refuse(c.verb + " takes no arguments");
    if (c.verb == "status") return Status(gates);
    return {true, std::string(kHelp), OJson{{"help", kHelp}}};
  }
  return Refuse(c.verb.empty() ? "no command" : "unknown command: " + c.verb);
}

// The whole body counts as one command, and a newline in it is mere white space: "close" and "end"
// on two lines parse as close with the argument end, which is answered with 400.
ApiAnswer HandleAdminRequest(GateServer& gates, std::string_view method, std::string_view target,
                             std::string_view body) {
  const std::string_view path = target.substr(0, target.find('?'));
  std::optional<std::string_view> line;
  if (path == "/admin/status") {
    if (method != "GET") return ErrorAnswer(405, "use GET");
    line = "status";
  } else if (path == "/admin/command") {
    if (method != "POST") return ErrorAnswer(405, "use POST");
    line = body;
  } else {
    return ErrorAnswer(404, "no such path");
  }
  const CommandAnswer a = RunOperatorCommand(gates, *line);
  return {a.ok ? 200u : 400u, a.json.dump()};
}

// thread_ has to remain the last member, since Run may use the others as soon as the thread is
// constructed.
CommandConsole::CommandConsole(GateServer& gates, int fd, std::ostream& out)
    : gates_(gates), fd_(fd), out_(out), thread_([this] { Run(); }) {}

CommandConsole::~CommandConsole() { Stop(); }

// Waits for a command in progress to finish, or for a poll to time out after at most 100 ms. A
// later call finds no thread to join.
void CommandConsole::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Polls with a short timeout so Stop() is seen while no input comes.
void CommandConsole::Run() {
  std::string pending;
  bool skipping = false;  // inside a line that was too long
  char chunk[1024];
  while (!stop_) {
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of input: the server goes on without a console
    pending.append(chunk, static_cast<size_t>(n));
    // One read can bring several lines or a piece of one, so complete lines are taken off the
    // front and the remainder waits for more input.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      if (!skipping && end > kMaxLine) ReportLongLine();
      if (!skipping && end <= kMaxLine) Answer(std::string_view(pending).substr(0, end));
      skipping = false;
    }
    // Keeps pending bounded while no newline comes. With full reads, a 6000-byte line is reported
    // and dropped at 5120 bytes; its last 880 bytes are then discarded at the newline, which ends
    // skipping without a second report.
    if (pending.size() > kMaxLine) {  // the rest of this line is not kept
      if (!skipping) ReportLongLine();
      skipping = true;
      pending.clear();
    }
  }
  finished_ = true;
}

void CommandConsole::ReportLongLine() {
  out_ << "error: line longer than " << kMaxLine << " bytes skipped" << std::endl;
}

// Blank lines get no answer. A carriage return is white space here and in Parse, so lines ending
// in CR LF work too.
void CommandConsole::Answer(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  const CommandAnswer a = RunOperatorCommand(gates_, line);
  out_ << (a.ok ? "" : "error: ") << a.text << std::endl;
}

}  // namespace qiv::confserver
