// Faulting in a large buffer's pages on the threads of a pool, ahead of the
// buffer's first write.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// Has the kernel fault in, writable, every page of the buffer, in pieces
// spread over the calling thread's pool (parallel_for); the contents do not
// change. The first write to a fresh buffer otherwise takes all of its page
// faults, and the kernel's clearing of every page, on the one thread that
// writes it. Large-page advice given before still applies. Returns the
// number of pieces asked for: 0 off a pool, on a pool of one thread, for a
// buffer too small to share, or where the system headers lack the request;
// the pages are then left to the first write. The kernel may refuse (before
// Linux 5.14, or short of memory); that is not reported, the first write
// then faults the pages as it always did.
std::uint64_t prefault_pages(void* data, std::size_t bytes);

}  // namespace vesk
