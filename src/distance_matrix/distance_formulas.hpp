// The distance of one pair of rows from its counters, one formula per model.
// Every step is one IEEE double operation in a fixed order and grouping:
// the grouping decides the last bits, and the matrix must come out the same
// bits whatever thread or instruction set counted the sites.
#pragma once

#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "distance_matrix/site_counts.hpp"

namespace vesk {

// Uses L and D; gamma_shape and p_invar are ignored.
double pdiff_distance(const SiteCounts& counts);
// Use L and D.
double jukes_cantor_distance(const SiteCounts& counts, const RateVariation& rates);
double poisson_distance(const SiteCounts& counts, const RateVariation& rates);
double kimura_protein_distance(const SiteCounts& counts, const RateVariation& rates);
// Uses L, P and Q.
double kimura2p_distance(const SiteCounts& counts, const RateVariation& rates);
// Uses L, P, Q and GC.
double tamura_distance(const SiteCounts& counts, const RateVariation& rates);
// Uses L, D, the state counts and the pair counts.
double tajima_nei_distance(const SiteCounts& counts, const RateVariation& rates);

// The formula of the instance.
double distance_from_counts(DistanceInstance instance, const SiteCounts& counts, const RateVariation& rates);

}  // namespace vesk
