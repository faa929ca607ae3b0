// What tests reach into the threads a call starts through: a hook to make
// the system refuse a thread, and a look at the pool a thread belongs to.
// Only the threads' and the pool's own sources include this besides the
// tests; the rest of the system never calls these.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace vesk::detail {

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

}  // namespace vesk::detail
