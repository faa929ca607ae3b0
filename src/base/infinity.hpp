// The double +inf under one name, for the code that returns it (a distance
// past saturation), writes it (a dead column) or compares with it.
#pragma once

#include <limits>

namespace vesk {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace vesk
