#include "base/thread_stack_size.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>
#include <cstddef>
#include <optional>

#include "base/thread.hpp"
#include "base/worker_pool.hpp"

namespace vesk {
namespace {

// The stack a thread really got, as the system reports it.
std::size_t own_stack_size() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
}

// Threads a call starts, pool threads and single ones alike, really have
// the stack size the setting asks for (at least the system's minimum), not
// the system's default. The system reports the size it laid out, which may
// differ from the one asked for by its own bookkeeping, a few pages at most.
TEST(ThreadStack, ThreadsGetTheSizeAskedFor) {
  const std::size_t wanted = thread_stack_size();
  EXPECT_GE(wanted, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  const auto near_wanted = [wanted](std::size_t size) {
    constexpr std::size_t kSlack = 64 * 1024;
    return size + kSlack >= wanted && size <= wanted + kSlack;
  };

  auto pool = build_thread_pool(2);
  ASSERT_TRUE(pool.ok());
  const std::size_t pooled = run_in_pool(*pool, [] { return own_stack_size(); });
  EXPECT_TRUE(near_wanted(pooled)) << pooled << " bytes, asked for " << wanted;

  std::optional<std::size_t> single;
  {
    auto thread = start_thread([&] { single = own_stack_size(); });
    ASSERT_TRUE(thread.ok());
  }  // joined here
  ASSERT_TRUE(single.has_value());
  EXPECT_TRUE(near_wanted(*single)) << *single << " bytes, asked for " << wanted;
}

}  // namespace
}  // namespace vesk
