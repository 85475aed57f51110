// The far end of a door line for tests: a pseudo-terminal pair whose master
// side the test reads and writes, plus helpers to wait for events and to run
// the virtual door program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/QIVDevice.h"
#include "door/DoorFrames.h"

namespace qiv::door::test {

using namespace std::chrono_literals;

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) || ::unlockpt(master_)) throw std::runtime_error("posix_openpt");
    path_ = ::ptsname(master_);
    // Kept open so the station's close does not hang the pair up; raw so
    // nothing written by the test is echoed back to it.
    keeper_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(keeper_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(keeper_, TCSANOW, &t);
  }
  ~Pty() { Hangup(); }
  const std::string& path() const { return path_; }

  void Send(const Bytes& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  void Send(std::string_view hex) { Send(ParseHex(hex).value()); }

  struct Chunk {
    std::chrono::steady_clock::time_point at;
    Bytes bytes;
  };
  // Everything the station writes within the window, chunk by chunk.
  std::vector<Chunk> Collect(std::chrono::milliseconds window) {
    std::vector<Chunk> chunks;
    const auto end = std::chrono::steady_clock::now() + window;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buf[256];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) chunks.push_back({std::chrono::steady_clock::now(), Bytes(buf, buf + n)});
    }
    return chunks;
  }

  // The door goes away: the station's side of the line hangs up.
  void Hangup() {
    for (int* fd : {&master_, &keeper_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }

 private:
  int master_ = -1, keeper_ = -1;
  std::string path_;
};

// Records what the door hands to its event handler.
class EventRecorder {
 public:
  struct Call {
    device::EventArgSource source;
    device::EventArgType type;
    std::vector<device::SeatChangeEventArg> events;
  };
  device::DeviceEventHandler Handler() {
    return [this](device::EventArgSource s, device::EventArgType t, const std::vector<device::SeatChangeEventArg>& l) {
      std::lock_guard lock(mu_);
      calls_.push_back({s, t, l});
      cv_.notify_all();
    };
  }
  // Waits until at least n calls arrived (or the timeout passed) and returns them all.
  std::vector<Call> WaitFor(size_t n, std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
    return calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// Waits until pred holds, polling; false on timeout.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 3s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

inline size_t ThreadCount() {
  // The thread sanitizer starts a thread of its own with the process's first
  // new thread: have it running before anything is counted.
  [[maybe_unused]] static const bool sanitizerSettled = [] {
    std::thread([] {}).join();
    return true;
  }();
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A child program with pipes on its standard input and output.
class Child {
 public:
  Child(const std::filesystem::path& program, std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    CloseInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  void WriteLine(const std::string& line) {
    std::string s = line + "\n";
    ASSERT_EQ(::write(in_, s.data(), s.size()), (ssize_t)s.size());
  }
  void CloseInput() {
    if (in_ >= 0) ::close(std::exchange(in_, -1));
  }
  // The next output line, or none within the timeout.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 3s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c[256];
      ssize_t n = ::read(out_, c, sizeof c);
      if (n <= 0) return std::nullopt;
      buf_.append(c, static_cast<size_t>(n));
    }
  }
  // Output lines until one starts with prefix (which is returned).
  std::optional<std::string> ReadUntil(const std::string& prefix, std::chrono::milliseconds timeout = 3s) {
    while (auto line = ReadLine(timeout))
      if (line->rfind(prefix, 0) == 0) return line;
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

}  // namespace qiv::door::test
