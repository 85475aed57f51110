#include "common/Out.h"

#include <cstdio>
#include <mutex>

namespace qiv {

void Out(std::string_view text) {
  static std::mutex mu;  // serialises whole writes; holds no state
  std::lock_guard lock(mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qiv
