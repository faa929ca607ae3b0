// Loops spread over the worker pool the calling thread belongs to.
//
// A pool thread that waits for a loop it started works on that loop's
// remaining indices meanwhile and on nothing else, so nested loops (a
// replicate's matrix inside the replicate loop) never deadlock and never
// stack unrelated work on top of each other.
#pragma once

#include <cstdint>

#include "base/function_ref.hpp"

namespace vesk {

// Runs body(index) once for every index in [0, count). On a pool thread the
// indices are spread over that pool, the calling thread taking its share;
// elsewhere they run in order on the calling thread. Every index runs even
// when another one threw; the first exception is then rethrown here.
void parallel_for(std::uint64_t count, FunctionRef<void(std::uint64_t)> body);

// Number of threads of the pool the calling thread belongs to, 1 elsewhere:
// lets a loop choose how finely to split its work.
std::uint64_t current_pool_size() noexcept;

}  // namespace vesk
