// How many threads a worker pool gets: the count asked for, else the
// environment's settings, else the processors the process may run on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vesk {

// Largest pool the system builds; any thread count is capped to it.
inline constexpr std::uint64_t kMaxPoolThreads = 65535;

namespace detail {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The pool size for a requested count, the environment and the processor
// count, capped at kMaxPoolThreads.
std::uint64_t resolve_pool_size(std::optional<std::uint64_t> requested, const EnvLookup& env, std::uint64_t processors);

// Processors in the process's affinity mask, 1 when that reads 0.
std::uint64_t processor_count();

}  // namespace detail
}  // namespace vesk
