// Helpers for tests of the threads a call starts: a start hook that refuses
// every thread, and the number of threads the process has right now.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>

namespace vesk::testing_threads {

inline int refuse_every_thread(std::size_t, void* (*)(void*), void*, pthread_t*) { return EAGAIN; }

// Threads of this process, as the kernel lists them: a thread that has ended
// and been joined is gone from the list.
inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

}  // namespace vesk::testing_threads
