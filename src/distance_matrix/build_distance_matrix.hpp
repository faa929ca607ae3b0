// Fills the condensed matrix of an alignment under one instance.
#pragma once

#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/distance_matrix.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "msa/msa.hpp"

namespace vesk {

// Names copied from the Msa, which stays with the caller. The pairs are
// spread over the worker pool of the calling thread with parallel_for, so
// the same call serves the whole pool (run through run_in_pool) and one
// replicate among many (called inside an index of the replicate loop); off
// a pool it runs on the calling thread alone. Every pair's distance goes
// straight to its condensed position: the result is the same bits for any
// pool size. Stops when n x (n - 1) overflows the machine word.
DistanceMatrix build_distance_matrix(DistanceInstance instance, const Msa& msa, const RateVariation& rates);

}  // namespace vesk
