/*
 * Runs one thread that sleeps until armed, waits a full interval and then calls the attempt. Arm,
 * Disarm and Stop change the flags under mu_ and wake it to look again.
 */
#include "core/RetryTimer.h"

#include "common/KeepRunning.h"

namespace qiv::core {

RetryTimer::RetryTimer(std::chrono::milliseconds interval, Attempt attempt)
    : interval_(interval), attempt_(std::move(attempt)), thread_([this] {
        // The last callback waits one interval and returns false as soon as the timer is stopping.
        KeepRunning("RetryTimer", [this] { Loop(); }, [this] {
          std::unique_lock lock(mu_);
          return !cv_.wait_for(lock, interval_, [&] { return stopping_; });
        });
      }) {}

RetryTimer::~RetryTimer() { Stop(); }

void RetryTimer::Arm() {
  std::lock_guard lock(mu_);
  armed_ = true;
  ++ticket_;
  cv_.notify_all();
}

void RetryTimer::Disarm() {
  std::lock_guard lock(mu_);
  armed_ = false;
  cv_.notify_all();
}

bool RetryTimer::Disarm(uint64_t ticket) {
  std::lock_guard lock(mu_);
  if (!armed_ || ticket != ticket_) return false;
  armed_ = false;
  cv_.notify_all();
  return true;
}

void RetryTimer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RetryTimer::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    cv_.wait(lock, [&] { return stopping_ || armed_; });
    const uint64_t ticket = ticket_;
    // A new arming or a disarm restarts the wait.
    if (cv_.wait_for(lock, interval_, [&] { return stopping_ || !armed_ || ticket_ != ticket; })) continue;
    // Unlocked so the attempt itself may call Arm or Disarm. If still armed afterwards, the next
    // interval counts from the attempt's end.
    lock.unlock();
    attempt_(ticket);
    lock.lock();
  }
}

}  // namespace qiv::core
