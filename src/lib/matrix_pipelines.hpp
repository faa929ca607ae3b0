// The two pipelines behind the distance-matrix and mean-distance entry
// operations, and the mean of a condensed matrix (the tree pipeline takes
// it too). Neither pipeline emits events.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/distance_matrix.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "msa/msa.hpp"

namespace vesk {

// Builds one pool of num_threads threads (absent or 0: the default size),
// computes the condensed matrix in it and expands it. The Msa is consumed on
// every path; the only failure is the pool's text when a thread cannot start.
Result<FullDistanceMatrix> run_distance_matrix(DistanceInstance instance, Msa msa,
                                               std::optional<std::uint64_t> num_threads, const RateVariation& rates);

// As run_distance_matrix, giving the mean of the condensed values.
Result<double> run_average_distance(DistanceInstance instance, Msa msa, std::optional<std::uint64_t> num_threads,
                                    const RateVariation& rates);

// 0.0 for fewer than two names; otherwise the values added one at a time in
// condensed order from -0.0 (so that a matrix of -0.0 keeps its sign),
// divided by their number.
double mean_distance(const DistanceMatrix& matrix);

}  // namespace vesk
