#include "base/prefault_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "base/large_pages.hpp"
#include "base/parallel_for.hpp"

namespace vesk {
namespace {

// Below two large pages a piece's faults cost less than handing it out.
constexpr std::uint64_t kMinPieceBytes = 2 * kLargePageBytes;

// A few pieces per thread even out threads slowed by others on the machine.
constexpr std::uint64_t kPiecesPerThread = 4;

}  // namespace

std::uint64_t prefault_pages(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const std::uint64_t threads = current_pool_size();
  const std::uint64_t pieces = std::min<std::uint64_t>(kPiecesPerThread * threads, bytes / kMinPieceBytes);
  if (threads < 2 || pieces < 2) return 0;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Inner boundaries fall on large pages, so that no large page is faulted
  // from two threads at once. Every piece spans at least two large pages,
  // so the rounded boundaries still increase. The first piece starts at
  // the page holding the buffer's first byte: the bytes before it are
  // already mapped, and faulting them in changes nothing.
  const auto boundary = [&](std::uint64_t k) -> std::uintptr_t {
    if (k == 0) return begin & ~(page - 1);
    if (k == pieces) return begin + bytes;
    return (begin + bytes / pieces * k) & ~(std::uintptr_t{kLargePageBytes} - 1);
  };
  parallel_for(pieces, [&](std::uint64_t k) {
    const std::uintptr_t from = boundary(k);
    (void)::madvise(reinterpret_cast<void*>(from), boundary(k + 1) - from, MADV_POPULATE_WRITE);
  });
  return pieces;
#else
  (void)data;
  (void)bytes;
  return 0;
#endif
}

}  // namespace vesk
