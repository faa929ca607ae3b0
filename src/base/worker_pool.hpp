// Worker pools built for one phase of one call and dropped at its end.
//
// A pool has exactly n threads. Work enters it through run_in_pool, from a
// thread that belongs to no pool; inside, parallel_for (base/parallel_for.hpp)
// spreads a loop over the pool's threads. Any exception thrown by pool work
// is caught on the worker and rethrown on the thread that waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "base/thread.hpp"

namespace vesk {

namespace detail {
struct PoolState;
}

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

}  // namespace vesk
