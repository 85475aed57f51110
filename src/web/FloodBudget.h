// FloodBudget: how much work one sender may cause per second. Work beyond
// the burst becomes a debt that the sender waits off before anything more of
// its is taken, so a flooding client slows itself down and nobody else.
//
// Not thread-safe: each budget belongs to one connection's strand, or sits in
// a BudgetsByAddress, which locks.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace qiv::web {

struct FloodRate {
  double perSecond = 20;  // units of work earned per second
  double burst = 40;      // units a quiet sender may spend at once
};

class FloodBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FloodBudget(FloodRate rate, Clock::time_point now = Clock::now());

  // Spends cost units; returns how long the sender is to wait before its next
  // piece of work (zero while it is within its burst).
  std::chrono::milliseconds Spend(double cost, Clock::time_point now = Clock::now());
  // Whether cost units can be spent now without a debt; spends them if so.
  bool TrySpend(double cost, Clock::time_point now = Clock::now());
  // Back to a full burst: a sender that has been quiet this long owes nothing.
  bool Rested(Clock::time_point now) const;

 private:
  void Earn(Clock::time_point now);

  FloodRate rate_;
  double units_;
  Clock::time_point updated_;
};

// One budget per remote address, for requests that arrive on many
// connections. The table forgets rested addresses, and holds at most
// maxAddresses: a crowd beyond that shares one budget.
class BudgetsByAddress {
 public:
  BudgetsByAddress(FloodRate rate, size_t maxAddresses = 1024) : rate_(rate), maxAddresses_(maxAddresses) {}

  bool TrySpend(const std::string& address, double cost = 1);

 private:
  std::mutex mu_;
  const FloodRate rate_;
  const size_t maxAddresses_;
  std::map<std::string, FloodBudget> budgets_;
};

}  // namespace qiv::web
