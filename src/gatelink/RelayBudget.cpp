/*
 * Counts the frames each host has on the way: Take adds one, the hold's deleter subtracts it, and
 * WaitForRoom blocks at the limit. Take itself does not check the limit.
 */
#include "gatelink/RelayBudget.h"

#include <chrono>

namespace qiv::gatelink {

namespace {
// How often a waiting reader looks whether its connection was closed.
constexpr std::chrono::milliseconds kClosedPoll{100};
}

RelayBudget::RelayBudget(size_t perHost) : perHost_(perHost), state_(std::make_shared<State>()) {}

RelayHold RelayBudget::Take(const std::string& host) {
  {
    std::lock_guard lock(state_->mu);
    ++state_->inUse[host];
  }
  // The deleter runs although the pointer is null, but such a hold tests false. It owns the state,
  // not the budget.
  return RelayHold(static_cast<const void*>(nullptr), [state = state_, host](const void*) {
    std::lock_guard lock(state->mu);
    auto it = state->inUse.find(host);
    if (it != state->inUse.end() && --it->second == 0) state->inUse.erase(it);
    state->room.notify_all();
  });
}

void RelayBudget::WaitForRoom(const std::string& host, const std::function<bool()>& ended) {
  std::unique_lock lock(state_->mu);
  while (true) {
    auto it = state_->inUse.find(host);
    if (it == state_->inUse.end() || it->second < perHost_) return;
    // Unlocked so that `ended` cannot block returning holds; a notification missed meanwhile costs
    // at most one poll.
    lock.unlock();
    if (ended()) return;
    lock.lock();
    state_->room.wait_for(lock, kClosedPoll);
  }
}

}  // namespace qiv::gatelink
