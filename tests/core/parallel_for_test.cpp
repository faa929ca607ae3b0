/*
 * Tests parallel_for inside worker pools of 1, 2 and 8 threads, and outside any pool. Each index
 * runs exactly once, and a thrown exception reaches the caller only after every index has run.
 * Nested loops finish without a thread being handed a second outer index, and off a pool the
 * indices run in order on the caller.
 */
#include "base/parallel_for.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "base/worker_pool.hpp"

namespace vesk {
namespace {

TEST(ParallelFor, EveryIndexOnceAndExceptionAfterAll) {
  for (std::uint64_t threads : {1u, 2u, 8u}) {
    auto pool = build_thread_pool(threads);
    ASSERT_TRUE(pool.ok());
    std::vector<std::atomic<int>> hits(1000);
    // Atomic counters, because indices run on several threads at once.
    run_in_pool(*pool, [&] { parallel_for(hits.size(), [&](std::uint64_t k) { hits[k].fetch_add(1); }); });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);

    std::atomic<int> ran{0};
    EXPECT_THROW(run_in_pool(*pool,
                             [&] {
                               parallel_for(50, [&](std::uint64_t k) {
                                 ran.fetch_add(1);
                                 if (k % 7 == 3) throw std::bad_alloc();
                               });
                             }),
                 std::bad_alloc);
    // All 50 indices ran even though several threw, so a throw does not cancel the indices still
    // to run.
    EXPECT_EQ(ran.load(), 50) << threads << " threads";
  }
}

TEST(ParallelFor, NestedLoopsFinishAndStayInTheirLoop) {
  auto pool = build_thread_pool(4);
  ASSERT_TRUE(pool.ok());
  std::atomic<std::uint64_t> total{0};
  std::atomic<int> depth_violations{0};
  // thread_local, so each worker counts only its own nesting.
  thread_local int outer_depth = 0;
  run_in_pool(*pool, [&] {
    parallel_for(40, [&](std::uint64_t) {
      // A thread inside one outer index must never be handed another outer
      // index while it waits for its own inner loop.
      if (++outer_depth > 1) depth_violations.fetch_add(1);
      parallel_for(64, [&](std::uint64_t k) { total.fetch_add(k); });
      --outer_depth;
    });
  });
  // Each outer index adds 0 + 1 + ... + 63 = 2016, so the 40 outer indices give 80640.
  EXPECT_EQ(total.load(), 40u * (63u * 64u / 2));
  EXPECT_EQ(depth_violations.load(), 0);
}

TEST(ParallelFor, OffPoolRunsInOrder) {
  std::vector<std::uint64_t> order;
  // A plain vector with no lock is enough here because the loop runs on the calling thread.
  parallel_for(5, [&](std::uint64_t k) { order.push_back(k); });
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace vesk
