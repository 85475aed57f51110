// RelayBudget: how many of one client host's frames may be on their way at
// once — waiting for the event thread, or relayed and waiting for a writer to
// send them to the other client gates. A host that sends faster than its
// frames are relayed is not read until some have gone, so a flood slows its
// sender down instead of filling the other gates' queues (which would cut off
// a gate that reads normally).
//
// Thread-safe. A hold outlives the budget safely.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qiv::gatelink {

// One unit of a host's budget, given back when the last copy goes.
using RelayHold = std::shared_ptr<const void>;

class RelayBudget {
 public:
  explicit RelayBudget(size_t perHost);

  RelayHold Take(const std::string& host);
  // Waits while host has its whole budget on the way; returns early once
  // `ended` says the waiting connection is gone.
  void WaitForRoom(const std::string& host, const std::function<bool()>& ended);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable room;
    std::map<std::string, size_t> inUse;  // hosts with something on the way
  };
  const size_t perHost_;
  std::shared_ptr<State> state_;
};

}  // namespace qiv::gatelink
