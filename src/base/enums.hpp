// The two enumerations that configuration records name. Their numbers are
// their places in the declared order, which the Python readers rely on.
#pragma once

#include <cstdint>

namespace vesk {

enum class SubstitutionModel : std::uint8_t {
  PDiff = 0,
  JukesCantor = 1,
  Kimura2P = 2,
  TajimaNei = 3,
  Tamura = 4,
  Poisson = 5,
  KimuraProtein = 6,
};

enum class Alphabet : std::uint8_t {
  DNA = 0,
  Protein = 1,
};

}  // namespace vesk
