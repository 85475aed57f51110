/*
 * Starts threads and joins them once ended, keeping each in a list node that does not move, so the
 * thread's reference to its own entry holds even while JoinAll splices it out and joins unlocked.
 */
#include "gatelink/WorkerSet.h"

#include <system_error>

namespace qiv::gatelink {

bool WorkerSet::Spawn(std::function<void()> body) {
  std::lock_guard lock(mu_);
  ReapLocked();
  Worker& w = workers_.emplace_back();
  try {
    w.thread = std::thread([&w, body = std::move(body)] {
      body();
      w.done = true;
    });
  } catch (const std::system_error&) {
    // The entry goes again, since joining a thread that never started throws.
    workers_.pop_back();
    return false;
  }
  return true;
}

void WorkerSet::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkerSet::JoinAll() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    all.splice(all.end(), workers_);
  }
  for (Worker& w : all) w.thread.join();
}

}  // namespace qiv::gatelink
