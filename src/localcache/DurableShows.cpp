/*
 * Hands out rising numbers, each kept in onTheirWay_ until its Hold is released, which wakes the
 * threads in WaitDurable to test again.
 */
#include "localcache/DurableShows.h"

#include <utility>

namespace qiv::localcache {

DurableShows::Hold& DurableShows::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Release();
    shows_ = std::exchange(other.shows_, nullptr);
    number_ = other.number_;
  }
  return *this;
}

void DurableShows::Hold::Release() {
  // shows_ is emptied before Done runs, so a second Release of the same Hold does nothing.
  if (DurableShows* shows = std::exchange(shows_, nullptr)) shows->Done(number_);
}

DurableShows::Hold DurableShows::Take() {
  std::lock_guard lock(mu_);
  onTheirWay_.insert(++applied_);
  return Hold(*this, applied_);
}

uint64_t DurableShows::Applied() const {
  std::lock_guard lock(mu_);
  return applied_;
}

bool DurableShows::IsDurable(uint64_t applied) const {
  std::lock_guard lock(mu_);
  return IsDurableLocked(applied);
}

bool DurableShows::WaitDurable(uint64_t applied, const std::atomic<bool>& abort) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return abort || IsDurableLocked(applied); });
  return !abort;
}

void DurableShows::WakeAll() {
  // Taking mu_ keeps the wake-up from falling between a waiter's test of abort and its sleep;
  // abort has to be set before this call.
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void DurableShows::Done(uint64_t number) {
  std::lock_guard lock(mu_);
  onTheirWay_.erase(number);
  cv_.notify_all();
}

}  // namespace qiv::localcache
