/*
 * Advises the kernel about the aligned part of a string's buffer.
 */
#include "common/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qiv {

void AdviseHugePages(const std::string& buffer) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(buffer.data());
  // Start rounds up, end down: 3 MB to 9 MB gives 4 to 8.
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace qiv
