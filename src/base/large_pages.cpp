#include "base/large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vesk {

void advise_large_pages(void* data, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kLargePage = kLargePageBytes;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (begin + bytes) & ~(kLargePage - 1);
  if (end <= first) return;
  // A refusal (no huge-page support, another kind of memory) only means
  // ordinary pages, so it is not reported.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace vesk
