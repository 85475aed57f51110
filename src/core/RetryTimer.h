// RetryTimer: while armed, calls its attempt every interval on a thread of
// its own (the agenda load that failed, tried again while its congress is
// current). Each arming gets a new ticket, so an attempt that ends after the
// timer was disarmed or armed anew can tell that it is stale.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qiv::core {

class RetryTimer {
 public:
  using Attempt = std::function<void(uint64_t ticket)>;

  RetryTimer(std::chrono::milliseconds interval, Attempt attempt);
  ~RetryTimer();  // Stop()
  RetryTimer(const RetryTimer&) = delete;
  RetryTimer& operator=(const RetryTimer&) = delete;

  void Arm();
  // Disarms; with a ticket, only when that arming is still the current one
  // (true then).
  void Disarm();
  bool Disarm(uint64_t ticket);
  // Ends the thread after the attempt in progress.
  void Stop();

 private:
  void Loop();

  const std::chrono::milliseconds interval_;
  const Attempt attempt_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t ticket_ = 0;
  bool armed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qiv::core
