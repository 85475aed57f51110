/*
 * Keeps a balance of work units that grows with time up to the burst. Both spending methods first
 * credit the time passed; Spend may take the balance below zero and returns the wait, while
 * TrySpend refuses instead.
 */
#include "web/FloodBudget.h"

#include <algorithm>
#include <cmath>

namespace qiv::web {

FloodBudget::FloodBudget(FloodRate rate, Clock::time_point now) : rate_(rate), units_(rate.burst), updated_(now) {}

void FloodBudget::Earn(Clock::time_point now) {
  // A time that is not later earns nothing and leaves updated_ alone, so no interval is credited
  // twice.
  if (now <= updated_) return;
  units_ = std::min(rate_.burst, units_ + std::chrono::duration<double>(now - updated_).count() * rate_.perSecond);
  updated_ = now;
}

std::chrono::milliseconds FloodBudget::Spend(double cost, Clock::time_point now) {
  Earn(now);
  units_ -= cost;
  if (units_ >= 0) return std::chrono::milliseconds(0);
  // At 20 units a second, a balance of -10 gives 500 ms.
  return std::chrono::milliseconds(static_cast<long>(std::ceil(-units_ / rate_.perSecond * 1000)));
}

bool FloodBudget::TrySpend(double cost, Clock::time_point now) {
  Earn(now);
  if (units_ < cost) return false;
  units_ -= cost;
  return true;
}

bool FloodBudget::Rested(Clock::time_point now) const {
  return units_ + std::chrono::duration<double>(now - updated_).count() * rate_.perSecond >= rate_.burst;
}

bool BudgetsByAddress::TrySpend(const std::string& address, double cost) {
  const auto now = FloodBudget::Clock::now();
  std::lock_guard lock(mu_);
  auto it = budgets_.find(address);
  if (it == budgets_.end()) {
    // Forgetting a rested address loses nothing, as a new budget also starts at the full burst. If
    // none is rested, newcomers share "*".
    if (budgets_.size() >= maxAddresses_) std::erase_if(budgets_, [&](const auto& e) { return e.second.Rested(now); });
    const std::string key = budgets_.size() < maxAddresses_ ? address : std::string("*");
    it = budgets_.try_emplace(key, rate_, now).first;
  }
  return it->second.TrySpend(cost, now);
}

}  // namespace qiv::web
