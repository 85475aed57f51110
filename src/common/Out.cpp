#include "common/Out.h"

#include <cstdio>
#include <mutex>

namespace qiv {

void Out(std::initializer_list<std::string_view> pieces) {
  static std::mutex mu;  // serialises whole writes; holds no state
  std::lock_guard lock(mu);
  for (const std::string_view piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stdout);
  std::fflush(stdout);
}

void Out(std::string_view text) { Out({text}); }

}  // namespace qiv
