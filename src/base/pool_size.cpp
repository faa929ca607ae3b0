#include "base/pool_size.hpp"

#include <sched.h>

#include "base/setting_number.hpp"

namespace vesk::detail {
namespace {

// A setting that is present and a number. Text that is not valid UTF-8
// never reads as one: any byte outside ASCII already fails the digit test.
std::optional<std::uint64_t> read_number_setting(const EnvLookup& env, const char* name) {
  const std::optional<std::string> value = env(name);
  if (!value) return std::nullopt;
  return parse_setting_number(*value);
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

std::uint64_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<std::uint64_t>(count) : 1;
}

}  // namespace vesk::detail
