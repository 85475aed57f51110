/*
 * Decides per key whether a report may go now, keeping the time of the last one that went and a
 * count of those held back since.
 */
#include "common/ReportLimiter.h"

#include <utility>

namespace qiv {

namespace {
const std::string kOthers = "*";
}

ReportLimiter::ReportLimiter(std::chrono::nanoseconds period, size_t maxKeys) : period_(period), maxKeys_(maxKeys) {}

std::optional<size_t> ReportLimiter::Admit(const std::string& key, MonoTime now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= maxKeys_)
      std::erase_if(entries_, [&](const auto& e) { return e.second.last && now - *e.second.last >= period_; });
    it = entries_.try_emplace(entries_.size() < maxKeys_ ? key : kOthers).first;
  }
  Entry& e = it->second;
  if (e.last && now - *e.last < period_) {
    ++e.heldBack;
    return std::nullopt;
  }
  e.last = now;
  // With a one-minute period, calls at 0, 10, 20 and 60 seconds give 0, none, none and 2.
  return std::exchange(e.heldBack, 0);
}

}  // namespace qiv
