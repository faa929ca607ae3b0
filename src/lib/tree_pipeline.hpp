#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "lib/analysis_event.hpp"
#include "lib/tree_output.hpp"
#include "msa/msa.hpp"

namespace vesk {

// The pipeline behind the tree entry operation: the bootstrap phase when
// replicates are asked for, the main matrix on a pool of its own, the
// optional full matrix and mean, neighbor joining on the calling thread,
// support values, and the Newick text with its final ";".
Result<TreeOutput> run_tree(DistanceInstance instance, Msa msa, std::uint64_t n_bootstrap_samples,
                            EventSink* event_sink, std::optional<std::uint64_t> num_threads,
                            bool return_distance_matrix, bool return_average_distance,
                            const RateVariation& rate_variation);

}  // namespace vesk
