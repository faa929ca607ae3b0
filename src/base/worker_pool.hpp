// Worker pools built for one phase of one call and dropped at its end.
//
// A pool has exactly n threads. Work enters it through run_in_pool, from a
// thread that belongs to no pool; inside, parallel_for spreads a loop over
// the pool's threads. A pool thread that waits for a loop it started works on
// that loop's remaining indices meanwhile and on nothing else, so nested
// loops (a replicate's matrix inside the replicate loop) never deadlock and
// never stack unrelated work on top of each other. Any exception thrown by
// pool work is caught on the worker and rethrown on the thread that waits.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"

namespace vesk {

namespace detail {
struct PoolState;
}

// A thread the system started, joined when its handle is dropped: whatever
// starts threads returns only once they have ended, so that a call leaves no
// thread behind (under a limit on threads or processes, the next call's
// threads would be refused while the last call's were still ending).
class Thread {
 public:
  Thread() noexcept = default;
  // `kernel_id` is where the thread writes its kernel thread id as it starts.
  Thread(pthread_t handle, std::unique_ptr<int> kernel_id) noexcept
      : handle_(handle), kernel_id_(std::move(kernel_id)) {}
  Thread(Thread&&) noexcept = default;
  // A handle assigned to or dropped on its own thread panics as join() does;
  // neither may throw, so the process ends after the panic's report.
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  // Waits until the thread has ended and the kernel has let it go, so that
  // it no longer counts against a limit on threads; does nothing the second
  // time. Called on the thread itself, which could never see its own end,
  // it panics and the handle still owns the thread.
  void join();

 private:
  pthread_t handle_{};
  std::unique_ptr<int> kernel_id_;  // set exactly while there is a thread to join
};

class WorkerPool {
 public:
  WorkerPool(std::shared_ptr<detail::PoolState> state, std::vector<Thread> threads) noexcept
      : state_(std::move(state)), threads_(std::move(threads)) {}
  WorkerPool(WorkerPool&&) noexcept = default;
  WorkerPool& operator=(WorkerPool&&) noexcept;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Tells the threads to stop and waits until every one of them has ended.
  // Every task that run_in_pool handed in before the drop began, running or
  // still queued, runs to its end first, so that its caller returns; a loop
  // that such a task runs is finished by that task's own thread when the
  // others have gone. From the moment the drop begins, run_in_pool on the
  // pool panics.
  ~WorkerPool();

  std::uint64_t num_threads() const noexcept;

 private:
  void stop_and_join() noexcept;

  friend void run_in_pool_erased(WorkerPool& pool, FunctionRef<void()> computation);
  std::shared_ptr<detail::PoolState> state_;
  std::vector<Thread> threads_;
};

// Largest pool the system builds; any thread count is capped to it.
inline constexpr std::uint64_t kMaxPoolThreads = 65535;

// A pool of num_threads threads, or of the default size when num_threads is
// absent or 0: VESK_NUM_THREADS, else OMP_NUM_THREADS, else the number of
// processors the process may run on. The settings are read anew for every
// pool. Returns once every thread of the pool runs. Fails with
// "{message} (os error {code})" when the system refuses a thread.
Result<WorkerPool> build_thread_pool(std::optional<std::uint64_t> num_threads);

void run_in_pool_erased(WorkerPool& pool, FunctionRef<void()> computation);

// Runs the computation on one of the pool's threads and returns its result;
// the calling thread sleeps meanwhile. An exception of the computation is
// rethrown here. Another thread may drop the pool meanwhile: the drop waits
// for the computation, queued or running, to end. Called on a pool that is
// dropped, or whose drop has begun (its threads may have ended), it panics
// instead of handing in work that no thread would run.
template <class F>
std::invoke_result_t<F&> run_in_pool(WorkerPool& pool, F&& computation) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    run_in_pool_erased(pool, [&] { computation(); });
  } else {
    std::optional<R> result;
    run_in_pool_erased(pool, [&] { result.emplace(computation()); });
    return std::move(*result);
  }
}

// Runs body(index) once for every index in [0, count). On a pool thread the
// indices are spread over that pool, the calling thread taking its share;
// elsewhere they run in order on the calling thread. Every index runs even
// when another one threw; the first exception is then rethrown here.
void parallel_for(std::uint64_t count, FunctionRef<void(std::uint64_t)> body);

// Number of threads of the pool the calling thread belongs to, 1 elsewhere:
// lets a loop choose how finely to split its work.
std::uint64_t current_pool_size() noexcept;

// Starts an unnamed thread with the system's thread stack size (see
// thread_stack_size), which sets up its exception state
// (claim_exception_state) before it runs the body; the handle joins it.
// Fails with the system's "{message} (os error {code})".
Result<Thread> start_thread(std::function<void()> body);

// Stack size of every thread a call starts: VESK_MIN_STACK when it reads as
// a decimal number of bytes (an optional leading "+"), read once per process,
// else 2 MiB; never below the system's minimum thread stack.
std::size_t thread_stack_size();

namespace detail {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Whole value an optional single "+" and one or more decimal digits, within
// the unsigned 64-bit range.
std::optional<std::uint64_t> parse_setting_number(std::string_view text);

// The pool size for a requested count, the environment and the processor
// count, capped at kMaxPoolThreads.
std::uint64_t resolve_pool_size(std::optional<std::uint64_t> requested, const EnvLookup& env, std::uint64_t processors);

// Processors in the process's affinity mask, 1 when that reads 0.
std::uint64_t processor_count();

// "{message} (os error {code})", the message being the system's for errno code.
std::string os_error_text(int code);

// Thread starts go through this hook so that tests can make the system
// refuse a thread without exhausting it. Returns 0, with the new thread's
// handle in *thread, or an errno value.
using ThreadStartHook = int (*)(std::size_t stack_size, void* (*entry)(void*), void* argument, pthread_t* thread);
ThreadStartHook set_thread_start_hook(ThreadStartHook hook);
// The system's own start: a joinable pthread with the given stack size.
int start_thread_with_pthreads(std::size_t stack_size, void* (*entry)(void*), void* argument, pthread_t* thread);

// What the pool the calling thread belongs to holds right now, for tests
// that order other threads around the pool's drop. Panics off a pool thread.
struct PoolSnapshot {
  std::uint64_t queued_jobs = 0;
  bool stopping = false;
};
PoolSnapshot current_pool_snapshot();

}  // namespace detail
}  // namespace vesk
