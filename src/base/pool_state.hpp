// What a worker pool and the parallel loops on its threads share. Kept out
// of the pool's header, and included by the pool's and the loop's sources
// only: parallel_for queues its loop on the pool of the calling thread, and
// the pool's threads take the loops they find in that queue and join them,
// so both need the queue, the loop and the pool the thread belongs to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "base/function_ref.hpp"

namespace vesk::detail {

// One parallel loop. Shared by the owner and by every worker that joined it,
// so it lives until the last of them lets go; the body it refers to lives on
// the owner's stack and is only called for claimed indices, all of which end
// before the owner returns.
struct Loop {
  Loop(std::uint64_t count, FunctionRef<void(std::uint64_t)> body) : count(count), body(body) {}

  // Claims and runs indices until none is left. Returns having run at least
  // the indices it claimed; others may still be running elsewhere.
  void work() {
    for (;;) {
      const std::uint64_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        body(index);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
      }
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  }

  bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }

  const std::uint64_t count;
  const FunctionRef<void(std::uint64_t)> body;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::exception_ptr error;
};

// A computation handed in by run_in_pool, defined beside the pool, the only
// code that runs one.
struct Task;

// A queue entry: a task, or an invitation for up to `helpers` idle workers
// to join a loop.
struct Job {
  std::shared_ptr<Task> task;
  std::shared_ptr<Loop> loop;
  std::uint64_t helpers = 0;
};

struct PoolState {
  explicit PoolState(std::uint64_t n_threads) : n_threads(n_threads) {}
  const std::uint64_t n_threads;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool stopping = false;
  // Threads that run (and so have set up their exception state), and how
  // build_thread_pool learns that all of them do.
  std::uint64_t n_running = 0;
  std::condition_variable running;

  // The threads end once the queue holds no task: tasks queued before the
  // stop still run, as their callers wait for them.
  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
  }
};

// The pool the calling thread belongs to, null off a pool; each pool thread
// sets it as it starts.
//
// Initial-exec: the loader keeps this pointer in the static block it sets up
// with each thread's stack, so a thread that cannot have it fails to start.
// The default model for a shared object allocates it on the thread's first
// use instead, and the loader aborts the process when that allocation fails.
// constinit tells the sources that only declare it that nothing initializes
// it at run time, so they read it directly rather than through a call.
extern constinit thread_local PoolState* t_current_pool __attribute__((tls_model("initial-exec")));

}  // namespace vesk::detail
