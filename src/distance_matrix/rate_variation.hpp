// The rate parameters that every distance computation of a run is handed.
#pragma once

#include <optional>

namespace vesk {

// Rate parameters of a run, range-tested by the entry operations before any
// distance is computed: gamma_shape, when present, is finite and above 0;
// p_invar is finite, at least 0 and below 1 (0.0 when not given).
struct RateVariation {
  std::optional<double> gamma_shape;
  double p_invar = 0.0;
};

}  // namespace vesk
