#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "base/panic.hpp"
#include "base/parallel_for.hpp"
#include "base/thread.hpp"
#include "base/thread_test_hooks.hpp"
#include "test_seams.hpp"
#include "thread_testing.hpp"

namespace vesk {
namespace {

using testing_threads::eventually;

// Joins a thread that has ended by now, or within the bounded wait; one
// that a fault left waiting for ever is detached instead.
bool join_when_ended(std::thread& thread, const std::atomic<bool>& ended) {
  if (eventually([&] { return ended.load(); })) {
    thread.join();
    return true;
  }
  thread.detach();
  return false;
}

std::atomic<int> g_starts_left{0};

int refuse_after_some(std::size_t stack_size, void* (*entry)(void*), void* argument, pthread_t* thread) {
  if (g_starts_left.fetch_sub(1) <= 0) return EAGAIN;
  return detail::start_thread_with_pthreads(stack_size, entry, argument, thread);
}

// A refused thread fails the build, and the threads already started have
// ended by the time it returns.
TEST(BuildPool, RefusedThreadGivesOsErrorText) {
  const std::size_t threads_before = testing_threads::baseline_thread_count();
  g_starts_left = 2;
  const testing_support::ScopedThreadStartHook hook(&refuse_after_some);
  auto pool = build_thread_pool(4);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(detail::os_error_text(ENOMEM), "Cannot allocate memory (os error 12)");
  EXPECT_EQ(testing_threads::thread_count(), threads_before);
}

TEST(BuildPool, ExactThreadCount) {
  auto pool = build_thread_pool(3);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->num_threads(), 3u);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<int> arrived{0};
  // Three indices that each wait for the other two can only finish when
  // three distinct threads run them at once.
  run_in_pool(*pool, [&] {
    EXPECT_EQ(current_pool_size(), 3u);
    parallel_for(3, [&](std::uint64_t) {
      {
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      }
      arrived.fetch_add(1);
      while (arrived.load() < 3) std::this_thread::yield();
    });
  });
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(current_pool_size(), 1u);
}

TEST(RunInPool, ReturnsResultAndRethrowsOnCaller) {
  auto pool = build_thread_pool(2);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(run_in_pool(*pool, [] { return 41 + 1; }), 42);
  testing::internal::CaptureStderr();
  EXPECT_THROW(run_in_pool(*pool, [] { panic("inside the pool"); }), Panic);
  testing::internal::GetCapturedStderr();
  EXPECT_THROW(run_in_pool(*pool, []() -> int { throw std::bad_alloc(); }), std::bad_alloc);
}

// Dropping a pool waits until its threads have ended, so a pool leaves no
// thread behind: a job handed in from another thread still runs to its end
// first, and the drop returns only after it.
TEST(WorkerPool, DropWaitsForItsThreads) {
  const std::size_t threads_before = testing_threads::baseline_thread_count();
  auto pool = build_thread_pool(3);
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(testing_threads::thread_count(), threads_before + 3);
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  // Started as the system starts its threads, whose join waits until the
  // kernel has let the thread go: a std::thread may still be listed after
  // its join.
  auto caller = start_thread([&] {
    run_in_pool(*pool, [&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
  });
  ASSERT_TRUE(caller.ok());
  while (!started) std::this_thread::yield();
  { const WorkerPool dropped = std::move(*pool); }
  EXPECT_TRUE(finished.load());
  caller->join();
  EXPECT_EQ(testing_threads::thread_count(), threads_before);

  // A pool replaced by another is joined as well.
  auto first = build_thread_pool(2);
  auto second = build_thread_pool(2);
  ASSERT_TRUE(first.ok() && second.ok());
  *first = std::move(*second);
  EXPECT_EQ(testing_threads::thread_count(), threads_before + 2);
}

// What the threads around a pool's drop tell each other. Shared, so that a
// thread a fault leaves waiting for ever can be detached and still find it.
struct DropScene {
  std::atomic<bool> holder_running{false};
  std::atomic<bool> queued_seen{false};
  std::atomic<bool> stopping_seen{false};
  std::atomic<bool> holder_returned{false};
  std::atomic<bool> queued_task_ran{false};
  std::atomic<bool> queued_call_returned{false};
  std::atomic<WorkerPool*> dropping{nullptr};
  std::atomic<bool> dropped{false};
  std::atomic<bool> late_call_returned{false};
  std::mutex mutex;
  std::string late_call_panic;
};

// A one-thread pool runs a task that holds its thread until another task
// waits in the queue behind it and a third thread has begun to drop the
// pool. The drop still runs the queued task, so that its caller returns; a
// task handed in once the drop began, which no thread might ever run, is
// refused with a panic instead of being queued.
TEST(WorkerPool, DropRunsTheTasksQueuedBeforeIt) {
  auto pool = build_thread_pool(1);
  ASSERT_TRUE(pool.ok());
  const auto scene = std::make_shared<DropScene>();

  std::thread holder([&pool, scene] {
    run_in_pool(*pool, [scene] {
      scene->holder_running = true;
      scene->queued_seen = eventually([] { return detail::current_pool_snapshot().queued_jobs == 1; });
      if (!scene->queued_seen) return;
      scene->stopping_seen = eventually([] { return detail::current_pool_snapshot().stopping; });
      if (!scene->stopping_seen) return;
      // The pool being dropped is still there: its drop waits for this task.
      std::thread late([scene] {
        try {
          run_in_pool(*scene->dropping.load(), [] {});
        } catch (const Panic& caught) {
          std::lock_guard lock(scene->mutex);
          scene->late_call_panic = caught.message();
        }
        scene->late_call_returned = true;
      });
      join_when_ended(late, scene->late_call_returned);
    });
    scene->holder_returned = true;
  });
  if (!eventually([&] { return scene->holder_running.load(); })) {
    holder.detach();
    FAIL() << "the first task never ran";
  }

  std::thread queued([&pool, scene] {
    run_in_pool(*pool, [scene] { scene->queued_task_ran = true; });
    scene->queued_call_returned = true;
  });
  EXPECT_TRUE(eventually([&] { return scene->queued_seen.load(); })) << "the second task was never queued";
  testing::internal::CaptureStderr();  // the late call's panic report
  std::thread dropper([&pool, scene] {
    {
      WorkerPool dropping = std::move(*pool);
      scene->dropping = &dropping;
    }
    scene->dropped = true;
  });

  EXPECT_TRUE(join_when_ended(queued, scene->queued_call_returned)) << "the queued task's caller still waits";
  EXPECT_TRUE(scene->queued_task_ran.load());
  EXPECT_TRUE(join_when_ended(dropper, scene->dropped));
  EXPECT_TRUE(join_when_ended(holder, scene->holder_returned));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(scene->stopping_seen.load());
  EXPECT_TRUE(scene->late_call_returned.load());
  std::lock_guard lock(scene->mutex);
  EXPECT_EQ(scene->late_call_panic, "run_in_pool on a pool that is being dropped");
}

}  // namespace
}  // namespace vesk
