// Check-ins applied to the state before their journal record is on disk.
// The state may be read and a screen run computed from it meanwhile (so the
// run overlaps the disk's sync), but nothing computed from it is shown until
// every check-in applied by then is on disk: a screen never shows a check-in
// that a crash could still lose.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace qiv::localcache {

class DurableShows {
 public:
  // One check-in on its way to the disk; released when it is there (or when
  // its writing failed and was reported), at the latest when the hold ends.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : shows_(std::exchange(other.shows_, nullptr)), number_(other.number_) {}
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { Release(); }
    void Release();

   private:
    friend class DurableShows;
    Hold(DurableShows& shows, uint64_t number) : shows_(&shows), number_(number) {}
    DurableShows* shows_ = nullptr;
    uint64_t number_ = 0;
  };

  // Taken under the state lock, as the check-in is applied.
  Hold Take();
  // The check-ins applied so far; read under the state lock, it covers the
  // state being read.
  uint64_t Applied() const;
  // Whether the first `applied` check-ins are all on disk.
  bool IsDurable(uint64_t applied) const;
  // Until the first `applied` check-ins are all on disk, or `abort` is set
  // (then false).
  bool WaitDurable(uint64_t applied, const std::atomic<bool>& abort);
  // Wakes the waiters, so that they see their abort flag.
  void WakeAll();

 private:
  void Done(uint64_t number);
  bool IsDurableLocked(uint64_t applied) const { return onTheirWay_.empty() || *onTheirWay_.begin() > applied; }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t applied_ = 0;
  std::set<uint64_t> onTheirWay_;
};

}  // namespace qiv::localcache
