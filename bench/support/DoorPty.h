// Both sides of a pseudo-terminal for the benchmarks that read cards: the
// door's, and a raw reader that hands on what arrives, with no station logic.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "door/DoorFrames.h"

namespace qiv::bench {

// The door's side of a pseudo-terminal in raw mode: frames go in, what the
// station sends back (door commands) is drained so its writes never block.
class PtyDoor {
 public:
  PtyDoor() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    slave_ = ::ptsname(master_);
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    drain_ = std::thread([this] {
      char buf[256];
      // Polled, so that the door can go away (the destructor) while the station writes nothing.
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::read(master_, buf, sizeof buf) <= 0) break;
      }
    });
  }
  // The door goes away: the station's side of the line hangs up.
  ~PtyDoor() {
    stop_ = true;
    drain_.join();
    ::close(master_);
  }
  PtyDoor(const PtyDoor&) = delete;
  PtyDoor& operator=(const PtyDoor&) = delete;

  const std::string& Slave() const { return slave_; }
  // A card read in the direction given (1 check-in, 2 check-out).
  void Card(uint32_t card, uint8_t direction = 1) {
    const uint8_t bytes[4] = {uint8_t(card >> 24), uint8_t(card >> 16), uint8_t(card >> 8), uint8_t(card)};
    const door::Bytes frame = door::CardFrame(direction, bytes);
    if (::write(master_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
      throw std::runtime_error("pty write failed");
  }

 private:
  int master_;
  std::string slave_;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// The raw path's first hop: reads the pty's slave side (raw mode) on a thread
// of its own and hands every chunk read to `onBytes`.
class PtyForwarder {
 public:
  PtyForwarder(const std::string& slave, std::function<void(const char*, size_t)> onBytes)
      : fd_(::open(slave.c_str(), O_RDWR | O_NOCTTY)), onBytes_(std::move(onBytes)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + slave);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
    thread_ = std::thread([this] { Run(); });
  }
  ~PtyForwarder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  PtyForwarder(const PtyForwarder&) = delete;
  PtyForwarder& operator=(const PtyForwarder&) = delete;

 private:
  void Run() {
    char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) onBytes_(buf, static_cast<size_t>(n));
    }
  }

  int fd_;
  std::function<void(const char*, size_t)> onBytes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qiv::bench
