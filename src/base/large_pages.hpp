// Asking the system to back a large buffer with large pages, where it can.
#pragma once

#include <cstddef>

namespace vesk {

// The size of a transparent huge page on x86-64.
inline constexpr std::size_t kLargePageBytes = 2 * 1024 * 1024;

// Advises the kernel to back the whole large-page-aligned part of the
// buffer with transparent huge pages, for the buffer's first touch: a
// matrix read column-wise then misses the address translation cache far
// less often. Only advice: a system without huge pages, or a buffer too
// small to hold one, is left as it is, and nothing observable changes.
void advise_large_pages(void* data, std::size_t bytes) noexcept;

}  // namespace vesk
