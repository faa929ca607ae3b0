#include "base/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/exception_state.hpp"
#include "base/panic.hpp"

namespace vesk {
namespace detail {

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

// A computation handed in by run_in_pool; its caller waits on `finished`.
struct Task {
  explicit Task(FunctionRef<void()> computation) : computation(computation) {}
  const FunctionRef<void()> computation;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
};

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

namespace {

// Initial-exec: the loader keeps this pointer in the static block it sets up
// with each thread's stack, so a thread that cannot have it fails to start.
// The default model for a shared object allocates it on the thread's first
// use instead, and the loader aborts the process when that allocation fails.
thread_local PoolState* t_current_pool __attribute__((tls_model("initial-exec"))) = nullptr;

std::atomic<ThreadStartHook> g_thread_start_hook{&start_thread_with_pthreads};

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

// What a new thread is handed: its body, and where to write its kernel id.
struct ThreadStart {
  std::function<void()> body;
  int* kernel_id;
};

void* thread_entry(void* argument) {
  claim_exception_state();
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  // Read by the joining thread only after the join.
  *start->kernel_id = static_cast<int>(::syscall(SYS_gettid));
  // Nothing may escape a thread: an uncaught exception would end the process.
  try {
    start->body();
  } catch (...) {
  }
  return nullptr;
}

// pthread_join returns as soon as the thread has stopped running, but the
// kernel goes on listing it, and counting it against the limits on threads
// (RLIMIT_NPROC, a container's pids.max), until it has released the thread
// a few microseconds later. Starting threads again in that moment is refused
// as though the limit were reached. So the join also waits until the thread
// is gone from the process's task list. Without /proc it is gone at once;
// the wait gives up after about a second, should the id have been taken by
// a new thread already.
void wait_until_released(int kernel_id) noexcept {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", kernel_id);
  const timespec pause{0, 20'000};
  for (int polls = 0; polls < 20'000 && ::access(path, F_OK) == 0; ++polls) {
    if (polls < 100) {
      ::sched_yield();
    } else {
      ::nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

std::optional<std::uint64_t> parse_setting_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

namespace {

// A setting that is present and a number. Text that is not valid UTF-8
// never reads as one: any byte outside ASCII already fails the digit test.
std::optional<std::uint64_t> read_number_setting(const EnvLookup& env, const char* name) {
  const std::optional<std::string> value = env(name);
  if (!value) return std::nullopt;
  return parse_setting_number(*value);
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::uint64_t resolve_pool_size(std::optional<std::uint64_t> requested, const EnvLookup& env,
                                std::uint64_t processors) {
  std::uint64_t n = 0;
  if (requested && *requested > 0) {
    n = *requested;
  } else if (const auto first = read_number_setting(env, "VESK_NUM_THREADS")) {
    // 0 in the first setting asks for the processor count outright.
    n = *first > 0 ? *first : processors;
  } else if (const auto second = read_number_setting(env, "OMP_NUM_THREADS"); second && *second > 0) {
    n = *second;
  } else {
    n = processors;
  }
  return n < kMaxPoolThreads ? n : kMaxPoolThreads;
}

int start_thread_with_pthreads(std::size_t stack_size, void* (*entry)(void*), void* argument, pthread_t* thread) {
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) return code;
  int code = pthread_attr_setstacksize(&attributes, stack_size);
  if (code == 0) code = pthread_create(thread, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  return code;
}

std::uint64_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::uint64_t>(count) : 1;
}

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the message, which may not be in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

ThreadStartHook set_thread_start_hook(ThreadStartHook hook) {
  return g_thread_start_hook.exchange(hook != nullptr ? hook : &start_thread_with_pthreads);
}

PoolSnapshot current_pool_snapshot() {
  PoolState* pool = t_current_pool;
  if (pool == nullptr) panic("current_pool_snapshot off a pool thread");
  std::lock_guard lock(pool->mutex);
  return PoolSnapshot{pool->queue.size(), pool->stopping};
}

}  // namespace detail

std::size_t thread_stack_size() {
  static const std::size_t size = [] {
    std::size_t wanted = 2 * 1024 * 1024;
    if (const char* setting = std::getenv("VESK_MIN_STACK")) {
      if (const auto bytes = detail::parse_setting_number(setting); bytes && *bytes <= SIZE_MAX) {
        wanted = static_cast<std::size_t>(*bytes);
      }
    }
    // Too small a stack is raised to the minimum rather than refused.
    return wanted < static_cast<std::size_t>(PTHREAD_STACK_MIN) ? static_cast<std::size_t>(PTHREAD_STACK_MIN) : wanted;
  }();
  return size;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = other.handle_;
    kernel_id_ = std::move(other.kernel_id_);
  }
  return *this;
}

void Thread::join() {
  if (!kernel_id_) return;
  // pthread_join would refuse, and the wait for the release below would
  // find the thread listed for as long as it polls.
  if (pthread_equal(handle_, pthread_self())) panic("a thread cannot join itself");
  // Fails only for a handle that is no joinable thread of this process,
  // which the handle's ownership rules out.
  (void)pthread_join(handle_, nullptr);
  detail::wait_until_released(*kernel_id_);
  kernel_id_.reset();
}

Result<Thread> start_thread(std::function<void()> body) {
  auto kernel_id = std::make_unique<int>(0);
  auto start = std::make_unique<detail::ThreadStart>(detail::ThreadStart{std::move(body), kernel_id.get()});
  pthread_t handle{};
  const int code = detail::g_thread_start_hook.load()(thread_stack_size(), &detail::thread_entry, start.get(), &handle);
  if (code != 0) return fail(detail::os_error_text(code));
  start.release();  // the thread owns it now
  return Thread(handle, std::move(kernel_id));
}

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

void parallel_for(std::uint64_t count, FunctionRef<void(std::uint64_t)> body) {
  detail::PoolState* pool = detail::t_current_pool;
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
