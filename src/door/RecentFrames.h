// RecentFrames: the texts of the frames received during the last 5 seconds
// (`DataReciveSave`), so the same frame bytes pass at most once in any
// 5-second window. Each entry lives 5 seconds from its arrival; expired
// entries are dropped when the list is next consulted, which has the same
// effect as one removal timer per frame.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "common/Time.h"

namespace qiv::door {

class RecentFrames {
 public:
  static constexpr std::chrono::seconds kLifetime{5};

  // True (and the text recorded) unless the same text arrived less than 5 s before.
  bool Admit(const std::string& text, MonoTime now);
  size_t Size() const;

 private:
  struct Entry {
    std::string text;
    MonoTime arrived;
  };
  void Expire(MonoTime now);

  mutable std::mutex mu_;
  std::deque<Entry> DataReciveSave;
};

}  // namespace qiv::door
