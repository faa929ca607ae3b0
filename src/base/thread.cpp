#include "base/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/exception_state.hpp"
#include "base/panic.hpp"
#include "base/thread_stack_size.hpp"
#include "base/thread_test_hooks.hpp"

namespace vesk {
namespace detail {
namespace {

std::atomic<ThreadStartHook> g_thread_start_hook{&start_thread_with_pthreads};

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

int start_thread_with_pthreads(std::size_t stack_size, void* (*entry)(void*), void* argument, pthread_t* thread) {
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) return code;
  int code = pthread_attr_setstacksize(&attributes, stack_size);
  if (code == 0) code = pthread_create(thread, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  return code;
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

}  // namespace detail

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

}  // namespace vesk
