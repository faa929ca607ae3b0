// The eight (alphabet, model) pairs that have a distance instance. Every
// pipeline and matrix builder exists once per instance; instances differ only
// in the residue codes they read, the counters they need and their formula.
#pragma once

#include <optional>

#include "base/enums.hpp"

namespace vesk {

enum class DistanceInstance {
  PDiffDna,
  JukesCantor,
  Kimura2P,
  TajimaNei,
  Tamura,
  PDiffProtein,
  Poisson,
  KimuraProtein,
};

// The instance of an allowed pair; nothing for a model outside the
// alphabet's list (PDiff has one instance per alphabet).
std::optional<DistanceInstance> select_instance(Alphabet alphabet, SubstitutionModel model);

// The alphabet whose residue codes the instance reads.
constexpr Alphabet instance_alphabet(DistanceInstance instance) noexcept {
  switch (instance) {
    case DistanceInstance::PDiffProtein:
    case DistanceInstance::Poisson:
    case DistanceInstance::KimuraProtein:
      return Alphabet::Protein;
    default:
      return Alphabet::DNA;
  }
}

}  // namespace vesk
