// ReportLimiter: lets one report per key and period through and counts the
// ones held back in between, so that a host sending garbage or opening
// connections without end cannot flood the log. The keys kept are capped;
// beyond the cap, keys not yet known share one entry.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/Time.h"

namespace qiv {

class ReportLimiter {
 public:
  explicit ReportLimiter(std::chrono::nanoseconds period = std::chrono::minutes(1), size_t maxKeys = 256);

  // When this report may go: how many reports of the key were held back since
  // the last one that went. None while the key is held back.
  std::optional<size_t> Admit(const std::string& key, MonoTime now = std::chrono::steady_clock::now());

 private:
  struct Entry {
    std::optional<MonoTime> last;  // none until a report went
    size_t heldBack = 0;
  };

  const std::chrono::nanoseconds period_;
  const size_t maxKeys_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace qiv
