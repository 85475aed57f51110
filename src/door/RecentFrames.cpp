/*
 * Filters repeated texts with a deque in arrival order, whose mutex covers each check and
 * insertion as one step.
 */
#include "door/RecentFrames.h"

#include <algorithm>

namespace qiv::door {

bool RecentFrames::Admit(const std::string& text, MonoTime now) {
  std::lock_guard lock(mu_);
  Expire(now);
  // A refused repeat does not renew its entry: arrivals at 0, 3 and 5 s give true, false, true.
  if (std::ranges::any_of(DataReciveSave, [&](const Entry& e) { return e.text == text; })) return false;
  DataReciveSave.push_back({text, now});
  return true;
}

size_t RecentFrames::Size() const {
  std::lock_guard lock(mu_);
  return DataReciveSave.size();
}

void RecentFrames::Expire(MonoTime now) {
  while (!DataReciveSave.empty() && now - DataReciveSave.front().arrived >= kLifetime)
    DataReciveSave.pop_front();
}

}  // namespace qiv::door
