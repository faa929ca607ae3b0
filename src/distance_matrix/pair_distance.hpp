// The evolutionary distance between two rows of an encoded alignment under
// one instance's model and the run's rate parameters.
#pragma once

#include <cstdint>

#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "msa/msa.hpp"

namespace vesk {

// One pair's result; i and j are the row numbers as passed.
struct PairDistance {
  std::uint64_t i;
  std::uint64_t j;
  double distance;
};

// Row numbers are tested i first, then j; one not below the number of rows
// stops the call. Symmetric: (i, j) and (j, i) give bit-identical distances.
// Pure: reads the Msa and the rates without locks, allocates nothing.
PairDistance pair_distance(DistanceInstance instance, const Msa& msa, const RateVariation& rates, std::uint64_t i,
                           std::uint64_t j);

}  // namespace vesk
