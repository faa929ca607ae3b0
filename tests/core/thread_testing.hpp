// Helpers for tests of the threads a call starts: a start hook that refuses
// every thread, the number of threads the process has, now and before, and a
// bounded wait for what another thread does.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace vesk::testing_threads {

inline int refuse_every_thread(std::size_t, void* (*)(void*), void*, pthread_t*) { return EAGAIN; }

// Threads of this process, as the kernel lists them: a thread that has ended
// and been joined is gone from the list.
inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The thread count a test compares with, taken once a thread has started and
// ended: ThreadSanitizer starts a thread of its own at the first thread start
// of a process, which would otherwise count as one that the code under test
// left behind. The thread is a plain std::thread, so that no start hook a
// test has set refuses it or counts it.
inline std::size_t baseline_thread_count() {
  long kernel_id = 0;
  std::thread([&] { kernel_id = ::syscall(SYS_gettid); }).join();
  // The join returns before the kernel has let the thread go.
  const std::string path = "/proc/self/task/" + std::to_string(kernel_id);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::filesystem::exists(path) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return thread_count();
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

}  // namespace vesk::testing_threads
