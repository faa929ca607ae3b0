#pragma once

#include <cstdint>
#include <optional>

namespace vesk {

// Rate parameters of a run, range-tested by the entry operations before any
// distance is computed: gamma_shape, when present, is finite and above 0;
// p_invar is finite, at least 0 and below 1 (0.0 when not given).
struct RateVariation {
  std::optional<double> gamma_shape;
  double p_invar = 0.0;
};

// One pair's result; i and j are the row numbers as passed.
struct PairDistance {
  std::uint64_t i;
  std::uint64_t j;
  double distance;
};

}  // namespace vesk
