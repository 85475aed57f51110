// qiv-door-sim: a virtual check-in door on a pseudo-terminal, for running a
// station without hardware. It prints the slave path (give it as PortName),
// shows the command frames the station sends, and sends door frames on
// command, one per line:
//
//   in HEX / out HEX   card frame 7E 06 01|02 <HEX bytes> 7E
//   pass in|out        pass frame without card
//   status N           status report N (0..255)
//   raw HEX            any bytes
//   sleep MS           pause (useful in scripts)
//
// Usage: qiv-door-sim [--script FILE] [--hold]
// The script's lines are played first, then standard input. At the end of
// the input the door goes away, unless --hold keeps it until SIGINT/SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "door/DoorFrames.h"

namespace {

using qiv::door::Bytes;

std::mutex printMu;

void Say(const std::string& line) {
  std::lock_guard lock(printMu);
  std::cout << line << std::endl;
}

const char* CommandName(const Bytes& f) {
  using namespace qiv::door;
  if (f == HeartBeatFrame()) return "heartbeat";
  if (f.size() != 6 || f[0] != kFlag || f[5] != kFlag) return "unknown";
  switch (f[1]) {
    case kCmdInit: return "init";
    case kCmdLoadStatus: return "status";
    case kCmdBeep: return "beep";
    default: return "unknown";
  }
}

// Splits what the station sent into its command frames (six bytes between
// flags, or the ten-byte heartbeat); anything else is shown as stray bytes.
class CommandScanner {
 public:
  void Feed(const uint8_t* data, size_t n) {
    buf_.insert(buf_.end(), data, data + n);
    const Bytes heartbeat = qiv::door::HeartBeatFrame();
    while (!buf_.empty()) {
      size_t len = 0;
      if (buf_[0] == qiv::door::kFlag) len = 6;
      else if (buf_[0] == heartbeat[0]) len = heartbeat.size();
      if (len == 0) {
        Say("stray " + qiv::door::SpacedHex(std::span(buf_).first(1)));
        buf_.erase(buf_.begin());
        continue;
      }
      if (buf_.size() < len) return;
      Bytes frame(buf_.begin(), buf_.begin() + len);
      buf_.erase(buf_.begin(), buf_.begin() + len);
      Say(std::string("recv ") + CommandName(frame) + " " + qiv::door::SpacedHex(frame));
    }
  }

 private:
  Bytes buf_;
};

std::atomic<bool> stopping{false};

void ListenToStation(int master) {
  CommandScanner scanner;
  uint8_t buf[512];
  while (!stopping) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) scanner.Feed(buf, static_cast<size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The frame for one command line; none (with a message) if the line is not understood.
std::optional<Bytes> FrameFor(const std::string& verb, const std::string& arg, std::string& error) {
  using namespace qiv::door;
  if (verb == "in" || verb == "out" || verb == "raw") {
    auto bytes = ParseHex(arg);
    if (!bytes) {
      error = "not hexadecimal bytes: " + arg;
      return std::nullopt;
    }
    if (verb == "raw") return bytes;
    return CardFrame(verb == "in" ? 1 : 2, *bytes);
  }
  if (verb == "pass" && (arg == "in" || arg == "out")) return PassFrame(arg == "in" ? 1 : 2);
  if (verb == "status") {
    char* end = nullptr;
    long n = std::strtol(arg.c_str(), &end, 10);
    if (!arg.empty() && *end == '\0' && n >= 0 && n <= 255) return StatusFrame(static_cast<uint8_t>(n));
    error = "status needs a number 0..255";
    return std::nullopt;
  }
  error = "unknown command: " + verb;
  return std::nullopt;
}

void Play(int master, const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb;
  std::getline(in >> std::ws, arg);
  if (verb.empty() || verb[0] == '#') return;
  if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(arg.c_str())));
    return;
  }
  std::string error;
  auto frame = FrameFor(verb, arg, error);
  if (!frame) {
    Say("error " + error);
    return;
  }
  if (::write(master, frame->data(), frame->size()) != static_cast<ssize_t>(frame->size()))
    Say("error write failed");
  else
    Say("sent " + qiv::door::SpacedHex(*frame));
}

// Opens the pseudo-terminal pair. The slave side is kept open here as well
// (never read) so the station can close and reopen it without the pair
// hanging up, and it is made raw so nothing is echoed back.
int OpenDoor(std::string& slavePath) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const char* name = ::ptsname(master);
  if (!name) return -1;
  slavePath = name;
  int slave = ::open(name, O_RDWR | O_NOCTTY);
  if (slave < 0) return -1;
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  return master;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) script = argv[++i];
    else if (a == "--hold") hold = true;
    else {
      std::cerr << "usage: qiv-door-sim [--script FILE] [--hold]\n";
      return 2;
    }
  }
  std::ifstream scriptFile;
  if (!script.empty()) {
    scriptFile.open(script);
    if (!scriptFile) {
      std::cerr << "cannot read " << script << "\n";
      return 2;
    }
  }
  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (hold) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::string slavePath;
  const int master = OpenDoor(slavePath);
  if (master < 0) {
    std::perror("qiv-door-sim: pseudo-terminal");
    return 1;
  }
  Say(slavePath);
  std::thread listener(ListenToStation, master);

  std::string line;
  while (scriptFile.is_open() && std::getline(scriptFile, line)) Play(master, line);
  while (std::getline(std::cin, line)) Play(master, line);
  if (hold) {
    int sig = 0;
    sigwait(&stopSignals, &sig);
  }
  stopping = true;
  listener.join();
  return 0;
}
