#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "base/panic.hpp"
#include "thread_testing.hpp"

namespace vesk {
namespace {

using testing_threads::eventually;

// A thread that joins its own handle is refused with a panic on its own
// thread, and the handle, still owning it, joins it from the thread that
// drops it.
TEST(ThreadJoin, OnItsOwnThreadPanics) {
  Thread thread;
  std::atomic<bool> handed_over{false};
  std::atomic<bool> tried{false};
  std::string refusal;
  testing::internal::CaptureStderr();
  auto started = start_thread([&] {
    while (!handed_over) std::this_thread::yield();
    try {
      thread.join();
    } catch (const Panic& caught) {
      refusal = caught.message();
    }
    tried = true;
  });
  ASSERT_TRUE(started.ok());
  thread = std::move(*started);
  handed_over = true;
  // The handle is not touched here while its own thread may still use it.
  EXPECT_TRUE(eventually([&] { return tried.load(); }));
  thread.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(refusal, "a thread cannot join itself");
}

}  // namespace
}  // namespace vesk
