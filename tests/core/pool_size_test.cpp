/*
 * Tests how the worker-pool size is chosen and the processor count behind it. resolve_pool_size
 * takes the requested size, an environment lookup and a processor count. The tests feed it a fake
 * environment and a fixed count of 6. processor_count is checked against a narrowed CPU affinity
 * mask.
 */
#include "base/pool_size.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

using detail::EnvLookup;

// The map is moved into the lambda. The lambda answers each name from the map and gives nullopt
// for any name it lacks.
EnvLookup fake_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

struct SizeCase {
  const char* name;
  std::optional<std::uint64_t> requested;
  std::map<std::string, std::string> env;
  std::uint64_t expected;  // with 6 processors
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PoolSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PoolSize, FromRequestSettingsAndProcessors) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(detail::resolve_pool_size(c.requested, fake_env(c.env), 6), c.expected);
}

// The table shows the order of choice. A nonzero request wins; otherwise VESK_NUM_THREADS is used,
// then OMP_NUM_THREADS, then the processor count. A setting that fails to parse falls through to
// the next one, while a valid 0 in the first setting stops there and means the processor count.
// Results are capped at 65535, so 100000 and the u64 maximum both give 65535, while one past the
// u64 maximum fails to parse.
INSTANTIATE_TEST_SUITE_P(
    Settings, PoolSize,
    testing::Values(
        SizeCase{"given", 3, {{"VESK_NUM_THREADS", "5"}}, 3}, SizeCase{"absent_is_default", std::nullopt, {}, 6},
        SizeCase{"zero_is_default", 0, {}, 6}, SizeCase{"capped", 100000, {}, 65535},
        SizeCase{"cap_is_65535_not_65536", 65536, {}, 65535},
        SizeCase{"first_setting", std::nullopt, {{"VESK_NUM_THREADS", "4"}, {"OMP_NUM_THREADS", "2"}}, 4},
        SizeCase{"leading_plus", 0, {{"VESK_NUM_THREADS", "+4"}}, 4},
        SizeCase{"first_zero_means_processors", 0, {{"VESK_NUM_THREADS", "0"}, {"OMP_NUM_THREADS", "2"}}, 6},
        SizeCase{"blank_after_digits", 0, {{"VESK_NUM_THREADS", "4 "}, {"OMP_NUM_THREADS", "2"}}, 2},
        SizeCase{"letter", 0, {{"VESK_NUM_THREADS", "4x"}, {"OMP_NUM_THREADS", "3"}}, 3},
        SizeCase{"minus", 0, {{"VESK_NUM_THREADS", "-4"}}, 6},
        SizeCase{"lone_plus", 0, {{"VESK_NUM_THREADS", "+"}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"empty", 0, {{"VESK_NUM_THREADS", ""}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"not_unicode", 0, {{"VESK_NUM_THREADS", "\xff"}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"beyond_u64", 0, {{"VESK_NUM_THREADS", "18446744073709551616"}, {"OMP_NUM_THREADS", "7"}}, 7},
        SizeCase{"u64_max_is_capped", 0, {{"VESK_NUM_THREADS", "18446744073709551615"}}, 65535},
        SizeCase{"second_zero", 0, {{"OMP_NUM_THREADS", "0"}}, 6},
        SizeCase{"second_bad", 0, {{"OMP_NUM_THREADS", "two"}}, 6},
        SizeCase{"second_capped", 0, {{"OMP_NUM_THREADS", "70000"}}, 65535}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The processor count follows the affinity mask, as taskset or a container
// limits it: narrowed to one and to two of the CPUs this thread may use, it
// reads one and two.
TEST(Processors, CountTheAffinityMask) {
  cpu_set_t original;
  // Saves the thread's mask, both to restore it later and to pick CPUs from.
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
  }
  // At most two narrowings, and only one on a one-CPU mask.
  for (std::size_t wanted = 1; wanted <= std::min<std::size_t>(2, cpus.size()); ++wanted) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (std::size_t k = 0; k < wanted; ++k) CPU_SET(cpus[k], &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    const std::uint64_t counted = detail::processor_count();
    // The mask is restored before the count is checked, so a failed expectation never leaves the
    // thread narrowed.
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(counted, wanted);
  }
  // With the mask restored, the count matches the number of CPUs in it.
  EXPECT_EQ(detail::processor_count(), cpus.size());
}

}  // namespace
}  // namespace vesk
