// The system threads a call starts, each joined before the call returns.
#pragma once

#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace vesk {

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

// Starts an unnamed thread with the system's thread stack size (see
// thread_stack_size), which sets up its exception state
// (claim_exception_state) before it runs the body; the handle joins it.
// Fails with the system's "{message} (os error {code})".
Result<Thread> start_thread(std::function<void()> body);

namespace detail {

// "{message} (os error {code})", the message being the system's for errno code.
std::string os_error_text(int code);

}  // namespace detail
}  // namespace vesk
