// Which wide instruction sets this processor runs. Each hot loop (the site
// counters, the neighbor-joining row scans) has a scalar path that runs on
// any x86-64 and wide paths, one per level above Scalar; a wide path is
// compiled in a file of its own with that level's instruction flags (see
// src/CMakeLists.txt) and is called only when this check reports its level,
// through kernel_for (base/simd_dispatch.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vesk {

enum class SimdLevel : std::uint8_t {
  Scalar,
  Avx2,    // AVX2
  Avx512,  // AVX-512 F, BW and VPOPCNTDQ: what the widest paths use between them
};

// Every level this processor runs, Scalar first, in ascending order.
std::span<const SimdLevel> available_simd_levels() noexcept;

// The highest of them: what the hot loops use.
SimdLevel best_simd_level() noexcept;

// "scalar", "avx2" or "avx512": for test and benchmark names.
std::string_view simd_level_name(SimdLevel level) noexcept;

}  // namespace vesk
