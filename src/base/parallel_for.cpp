/*
 * Runs a loop either inline or by queuing a shared Loop on the calling thread's pool. In the
 * second case the caller joins in, waits until every index is done, then rethrows the first error.
 */
#include "base/parallel_for.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "base/pool_state.hpp"

namespace vesk {

void parallel_for(std::uint64_t count, FunctionRef<void(std::uint64_t)> body) {
  detail::PoolState* pool = detail::t_current_pool;
  // Off a pool, on a pool of one thread, or with fewer than two indices, the loop runs inline and
  // still finishes every index before rethrowing.
  if (pool == nullptr || pool->n_threads < 2 || count < 2) {
    std::exception_ptr error;
    for (std::uint64_t index = 0; index < count; ++index) {
      try {
        body(index);
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    return;
  }
  auto loop = std::make_shared<detail::Loop>(count, body);
  // The caller counts as one thread, so count 3 on an 8-thread pool invites 2 helpers.
  const std::uint64_t helpers = std::min(pool->n_threads, count) - 1;
  {
    std::lock_guard lock(pool->mutex);
    pool->queue.push_back(detail::Job{nullptr, loop, helpers});
  }
  if (helpers == 1) {
    pool->wake.notify_one();
  } else {
    pool->wake.notify_all();
  }
  loop->work();
  {
    // Only this loop's indices are waited for: the thread takes no other work.
    std::unique_lock lock(loop->mutex);
    loop->finished.wait(lock, [&] { return loop->done.load(std::memory_order_acquire) == count; });
  }
  if (loop->error) std::rethrow_exception(loop->error);
}

std::uint64_t current_pool_size() noexcept {
  return detail::t_current_pool != nullptr ? detail::t_current_pool->n_threads : 1;
}

}  // namespace vesk
