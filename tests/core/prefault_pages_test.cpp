/*
 * Tests prefault_pages, which faults in a buffer's pages and returns how many pieces it split the
 * work into. Each case fills a buffer with 1, 2, 3 and so on. It runs prefault_pages off any pool
 * or inside a pool of the given size, then checks the piece count and that every word is
 * unchanged. Off a pool or on a pool of one it reports 0 pieces. With four threads, just under
 * four large pages gives 0 and exactly four gives 2.
 */
#include "base/prefault_pages.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "base/large_pages.hpp"
#include "base/worker_pool.hpp"

namespace vesk {
namespace {

struct PrefaultCase {
  const char* name;
  std::uint64_t threads;  // 0: off any pool
  std::size_t bytes;
  std::uint64_t pieces;
};

constexpr std::size_t kMiB = 1024 * 1024;

const PrefaultCase kPrefaultCases[] = {
    {"off_any_pool", 0, 64 * kMiB, 0},
    {"pool_of_one", 1, 64 * kMiB, 0},
    {"under_two_pieces", 4, 4 * kLargePageBytes - 8, 0},
    {"two_pieces", 4, 4 * kLargePageBytes, 2},
    {"as_many_pieces_as_fit", 4, 40 * kMiB + 24, 10},
    {"four_pieces_per_thread", 2, 48 * kMiB, 8},
};

void PrintTo(const PrefaultCase& c, std::ostream* os) { *os << c.name; }

class Prefault : public testing::TestWithParam<PrefaultCase> {};

// The pieces it decided on, and a buffer whose every word still holds what
// was written there: faulting pages in never touches their contents.
TEST_P(Prefault, SplitsLargeBuffersOnAPoolAndKeepsTheContents) {
  const PrefaultCase& c = GetParam();
#ifndef MADV_POPULATE_WRITE
  GTEST_SKIP() << "the system headers have no MADV_POPULATE_WRITE";
#endif
  // The vector starts zeroed; iota then makes every word nonzero and distinct.
  std::vector<std::uint64_t> words(c.bytes / sizeof(std::uint64_t));
  std::iota(words.begin(), words.end(), std::uint64_t{1});
  std::uint64_t pieces = 0;
  if (c.threads == 0) {
    pieces = prefault_pages(words.data(), c.bytes);
  } else {
    Result<WorkerPool> pool = build_thread_pool(c.threads);
    ASSERT_TRUE(pool.ok()) << pool.error();
    // run_in_pool hands back the lambda's result.
    pieces = run_in_pool(*pool, [&] { return prefault_pages(words.data(), c.bytes); });
  }
  EXPECT_EQ(pieces, c.pieces);
  std::uint64_t changed = 0;
  // Word k was set to k + 1, so any word that now differs counts as changed.
  for (std::uint64_t k = 0; k < words.size(); ++k) changed += words[k] != k + 1;
  EXPECT_EQ(changed, 0u);
}

INSTANTIATE_TEST_SUITE_P(PrefaultPages, Prefault, testing::ValuesIn(kPrefaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk
