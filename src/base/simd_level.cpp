#include "base/simd_level.hpp"

#include <array>
#include <cstddef>

namespace vesk {
namespace {

// A trivially destructible value: pool threads of a call still running on
// another thread may read it while the process exits.
struct Levels {
  std::array<SimdLevel, 3> levels{};
  std::size_t count = 0;
};

Levels probe_levels() noexcept {
  __builtin_cpu_init();
  Levels found;
  found.levels[found.count++] = SimdLevel::Scalar;
  if (__builtin_cpu_supports("avx2")) found.levels[found.count++] = SimdLevel::Avx2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vpopcntdq")) {
    found.levels[found.count++] = SimdLevel::Avx512;
  }
  return found;
}

const Levels& levels() noexcept {
  static const Levels probed = probe_levels();
  return probed;
}

}  // namespace

std::span<const SimdLevel> available_simd_levels() noexcept { return {levels().levels.data(), levels().count}; }

SimdLevel best_simd_level() noexcept { return levels().levels[levels().count - 1]; }

std::string_view simd_level_name(SimdLevel level) noexcept {
  switch (level) {
    case SimdLevel::Scalar:
      break;
    case SimdLevel::Avx2:
      return "avx2";
    case SimdLevel::Avx512:
      return "avx512";
  }
  return "scalar";
}

}  // namespace vesk
