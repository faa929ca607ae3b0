// The one place a hot loop picks its kernel by SimdLevel. Only files
// compiled without wide instruction flags include this header: it defines a
// template, and code of a wide file must never stand in for an
// instantiation a scalar caller could be linked to.
#pragma once

#include "base/simd_level.hpp"

namespace vesk {

// The kernel of `level` out of one per level. A level comes from
// available_simd_levels() or best_simd_level(), so that a wide kernel runs
// only where the processor check found its instructions; a value outside
// the enumeration, which no caller makes, gets the scalar kernel.
template <class Kernel>
Kernel kernel_for(SimdLevel level, Kernel scalar, Kernel avx2, Kernel avx512) noexcept {
  switch (level) {
    case SimdLevel::Avx512:
      return avx512;
    case SimdLevel::Avx2:
      return avx2;
    case SimdLevel::Scalar:
      break;
  }
  return scalar;
}

}  // namespace vesk
