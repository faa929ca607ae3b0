#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.hpp"
#include "base/parallel_for.hpp"
#include "base/pool_size.hpp"
#include "base/setting_number.hpp"
#include "base/thread.hpp"
#include "base/thread_stack_size.hpp"
#include "base/thread_test_hooks.hpp"
#include "thread_testing.hpp"

namespace vesk {
namespace {

using detail::EnvLookup;

EnvLookup fake_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// Polls until the condition holds, for at most ten seconds: a fault that
// would leave a thread waiting for ever fails the test instead of hanging it.
template <class Condition>
bool eventually(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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

struct SizeCase {
  const char* name;
  std::optional<std::uint64_t> requested;
  std::map<std::string, std::string> env;
  std::uint64_t expected;  // with 6 processors
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PoolSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PoolSize, FromRequestSettingsAndProcessors) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(detail::resolve_pool_size(c.requested, fake_env(c.env), 6), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PoolSize,
    testing::Values(
        SizeCase{"given", 3, {{"VESK_NUM_THREADS", "5"}}, 3}, SizeCase{"absent_is_default", std::nullopt, {}, 6},
        SizeCase{"zero_is_default", 0, {}, 6}, SizeCase{"capped", 100000, {}, 65535},
        SizeCase{"cap_is_65535_not_65536", 65536, {}, 65535},
        SizeCase{"first_setting", std::nullopt, {{"VESK_NUM_THREADS", "4"}, {"OMP_NUM_THREADS", "2"}}, 4},
        SizeCase{"leading_plus", 0, {{"VESK_NUM_THREADS", "+4"}}, 4},
        SizeCase{"first_zero_means_processors", 0, {{"VESK_NUM_THREADS", "0"}, {"OMP_NUM_THREADS", "2"}}, 6},
        SizeCase{"blank_after_digits", 0, {{"VESK_NUM_THREADS", "4 "}, {"OMP_NUM_THREADS", "2"}}, 2},
        SizeCase{"letter", 0, {{"VESK_NUM_THREADS", "4x"}, {"OMP_NUM_THREADS", "3"}}, 3},
        SizeCase{"minus", 0, {{"VESK_NUM_THREADS", "-4"}}, 6},
        SizeCase{"lone_plus", 0, {{"VESK_NUM_THREADS", "+"}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"empty", 0, {{"VESK_NUM_THREADS", ""}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"not_unicode", 0, {{"VESK_NUM_THREADS", "\xff"}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"beyond_u64", 0, {{"VESK_NUM_THREADS", "18446744073709551616"}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"u64_max_is_capped", 0, {{"VESK_NUM_THREADS", "18446744073709551615"}}, 65535},
        SizeCase{"second_zero", 0, {{"OMP_NUM_THREADS", "0"}}, 6},
        SizeCase{"second_bad", 0, {{"OMP_NUM_THREADS", "two"}}, 6},
        SizeCase{"second_capped", 0, {{"OMP_NUM_THREADS", "70000"}}, 65535}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(SettingNumber, Grammar) {
  EXPECT_EQ(detail::parse_setting_number("007"), 7u);
  EXPECT_EQ(detail::parse_setting_number("+0"), 0u);
  EXPECT_EQ(detail::parse_setting_number("++1"), std::nullopt);
  EXPECT_EQ(detail::parse_setting_number(" 1"), std::nullopt);
  EXPECT_EQ(detail::parse_setting_number("1_000"), std::nullopt);
}

// The processor count follows the affinity mask, as taskset or a container
// limits it: narrowed to one and to two of the CPUs this thread may use, it
// reads one and two.
TEST(Processors, CountTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
  }
  for (std::size_t wanted = 1; wanted <= std::min<std::size_t>(2, cpus.size()); ++wanted) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (std::size_t k = 0; k < wanted; ++k) CPU_SET(cpus[k], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    const std::uint64_t counted = detail::processor_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(counted, wanted);
  }
  EXPECT_EQ(detail::processor_count(), cpus.size());
}

// The stack a thread really got, as the system reports it.
std::size_t own_stack_size() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

// Threads a call starts, pool threads and single ones alike, really have
// the stack size the setting asks for (at least the system's minimum), not
// the system's default. The system reports the size it laid out, which may
// differ from the one asked for by its own bookkeeping, a few pages at most.
TEST(ThreadStack, ThreadsGetTheSizeAskedFor) {
  const std::size_t wanted = thread_stack_size();
  EXPECT_GE(wanted, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  const auto near_wanted = [wanted](std::size_t size) {
    constexpr std::size_t kSlack = 64 * 1024;
    return size + kSlack >= wanted && size <= wanted + kSlack;
  };

  auto pool = build_thread_pool(2);
  ASSERT_TRUE(pool.ok());
  const std::size_t pooled = run_in_pool(*pool, [] { return own_stack_size(); });
  EXPECT_TRUE(near_wanted(pooled)) << pooled << " bytes, asked for " << wanted;

  std::optional<std::size_t> single;
  {
    auto thread = start_thread([&] { single = own_stack_size(); });
    ASSERT_TRUE(thread.ok());
  }  // joined here
  ASSERT_TRUE(single.has_value());
  EXPECT_TRUE(near_wanted(*single)) << *single << " bytes, asked for " << wanted;
}

// A thread that joins its own handle is refused with a panic on its own
// thread, and the handle, still owning it, joins it from the thread that
// drops it.
TEST(ThreadJoin, OnItsOwnThreadPanics) {
  Thread thread;
  std::atomic<bool> handed_over{false};
  std::atomic<bool> tried{false};
  std::string refusal;
  testing::internal::CaptureStderr();
  auto started = start_thread([&] {
    while (!handed_over) std::this_thread::yield();
    try {
      thread.join();
    } catch (const Panic& caught) {
      refusal = caught.message();
    }
    tried = true;
  });
  ASSERT_TRUE(started.ok());
  thread = std::move(*started);
  handed_over = true;
  // The handle is not touched here while its own thread may still use it.
  EXPECT_TRUE(eventually([&] { return tried.load(); }));
  thread.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusal, "a thread cannot join itself");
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
  const auto previous = detail::set_thread_start_hook(&refuse_after_some);
  auto pool = build_thread_pool(4);
  detail::set_thread_start_hook(previous);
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

TEST(ParallelFor, EveryIndexOnceAndExceptionAfterAll) {
  for (std::uint64_t threads : {1u, 2u, 8u}) {
    auto pool = build_thread_pool(threads);
    ASSERT_TRUE(pool.ok());
    std::vector<std::atomic<int>> hits(1000);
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
    EXPECT_EQ(ran.load(), 50) << threads << " threads";
  }
}

TEST(ParallelFor, NestedLoopsFinishAndStayInTheirLoop) {
  auto pool = build_thread_pool(4);
  ASSERT_TRUE(pool.ok());
  std::atomic<std::uint64_t> total{0};
  std::atomic<int> depth_violations{0};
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
  EXPECT_EQ(total.load(), 40u * (63u * 64u / 2));
  EXPECT_EQ(depth_violations.load(), 0);
}

TEST(ParallelFor, OffPoolRunsInOrder) {
  std::vector<std::uint64_t> order;
  parallel_for(5, [&](std::uint64_t k) { order.push_back(k); });
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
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
