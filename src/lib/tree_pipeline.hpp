// The pipeline behind the tree entry operation, and the settings of one run.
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

// What a tree run does besides reading its alignment: the settled distance
// instance and checked rate parameters, and the configuration's counts and
// switches as given.
struct TreeRun {
  DistanceInstance instance = DistanceInstance::PDiffDna;
  RateVariation rate_variation;
  std::uint64_t n_bootstrap_samples = 0;
  std::optional<std::uint64_t> num_threads;
  bool return_distance_matrix = false;
  bool return_average_distance = false;
};

// The bootstrap phase when replicates are asked for, the main matrix on a
// pool of its own, the optional full matrix and mean, neighbor joining on
// the calling thread, support values, and the Newick text with its final
// ";". Takes the alignment over; the sink, when given, is lent for the call.
Result<TreeOutput> run_tree(const TreeRun& run, Msa msa, EventSink* event_sink);

}  // namespace vesk
