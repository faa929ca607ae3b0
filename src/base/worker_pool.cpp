#include "base/worker_pool.hpp"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "base/panic.hpp"
#include "base/pool_size.hpp"
#include "base/pool_state.hpp"
#include "base/thread_test_hooks.hpp"

namespace vesk {
namespace detail {

// A computation handed in by run_in_pool; its caller waits on `finished`.
struct Task {
  explicit Task(FunctionRef<void()> computation) : computation(computation) {}
  const FunctionRef<void()> computation;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
};

constinit thread_local PoolState* t_current_pool __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

void run_task(Task& task) {
  try {
    task.computation();
  } catch (...) {
    task.error = std::current_exception();
  }
  std::lock_guard lock(task.mutex);
  task.done = true;
  task.finished.notify_all();
}

void worker_main(std::shared_ptr<PoolState> state) {
  t_current_pool = state.get();
  {
    std::lock_guard lock(state->mutex);
    ++state->n_running;
  }
  state->running.notify_all();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) {
        // A loop's owner works through the loop on its own, so its
        // invitations go; a queued task's caller waits for it, so it runs.
        std::erase_if(state->queue, [](const Job& queued) { return queued.loop != nullptr; });
        if (state->queue.empty()) return;
      }
      Job& front = state->queue.front();
      if (front.loop) {
        job.loop = front.loop;
        if (--front.helpers == 0 || front.loop->exhausted()) state->queue.pop_front();
      } else {
        job = std::move(front);
        state->queue.pop_front();
      }
    }
    if (job.task) run_task(*job.task);
    if (job.loop) job.loop->work();
  }
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

PoolSnapshot current_pool_snapshot() {
  PoolState* pool = t_current_pool;
  if (pool == nullptr) panic("current_pool_snapshot off a pool thread");
  std::lock_guard lock(pool->mutex);
  return PoolSnapshot{pool->queue.size(), pool->stopping};
}

}  // namespace detail

void WorkerPool::stop_and_join() noexcept {
  if (state_) state_->stop();
  // Clearing frees nothing it would have to allocate for, so this cannot
  // fail out of memory either.
  threads_.clear();
  state_.reset();
}

WorkerPool& WorkerPool::operator=(WorkerPool&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    state_ = std::move(other.state_);
    threads_ = std::move(other.threads_);
  }
  return *this;
}

WorkerPool::~WorkerPool() { stop_and_join(); }

std::uint64_t WorkerPool::num_threads() const noexcept { return state_ ? state_->n_threads : 0; }

Result<WorkerPool> build_thread_pool(std::optional<std::uint64_t> num_threads) {
  const std::uint64_t n = detail::resolve_pool_size(num_threads, detail::process_env, detail::processor_count());
  auto state = std::make_shared<detail::PoolState>(n);
  std::vector<Thread> threads;
  threads.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    Result<Thread> started = start_thread([state] { detail::worker_main(state); });
    if (!started) {
      // The threads already started are told to stop, and are joined as
      // `threads` goes.
      state->stop();
      return fail(std::move(started).error());
    }
    threads.push_back(std::move(*started));
  }
  // The pool is handed out only once every thread runs, and so has set up
  // its exception state before any work given to the pool takes memory.
  {
    std::unique_lock lock(state->mutex);
    state->running.wait(lock, [&] { return state->n_running == n; });
  }
  return WorkerPool(std::move(state), std::move(threads));
}

void run_in_pool_erased(WorkerPool& pool, FunctionRef<void()> computation) {
  if (!pool.state_) panic("run_in_pool on a dropped pool");
  // The pool object is not read once the task is queued: from then on another
  // thread may drop it, and the drop runs the task to its end first.
  const std::shared_ptr<detail::PoolState> state = pool.state_;
  auto task = std::make_shared<detail::Task>(computation);
  bool queued = false;
  {
    std::lock_guard lock(state->mutex);
    if (!state->stopping) {
      state->queue.push_back(detail::Job{task, nullptr, 0});
      queued = true;
    }
  }
  // Once the drop began, the pool's threads may have ended already, and
  // nothing would ever run the task.
  if (!queued) panic("run_in_pool on a pool that is being dropped");
  state->wake.notify_one();
  std::unique_lock lock(task->mutex);
  task->finished.wait(lock, [&] { return task->done; });
  if (task->error) std::rethrow_exception(task->error);
}

}  // namespace vesk
