// The only way into the core library: one operation behind each Python
// function. Each takes its configuration record by value (it is consumed)
// and returns its result or an AnalysisError; every error text of a lower
// layer arrives as AlgorithmFailure.
#pragma once

#include <optional>

#include "base/analysis_error.hpp"
#include "base/result.hpp"
#include "distance_matrix/distance_matrix.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "lib/analysis_event.hpp"
#include "lib/config.hpp"
#include "lib/tree_output.hpp"

namespace vesk {

Result<FullDistanceMatrix, AnalysisError> compute_distance_matrix(DistConfig config);
Result<double, AnalysisError> compute_average_distance(DistConfig config);

// The sink is lent for the call; without one no event is built at all.
Result<TreeOutput, AnalysisError> compute_tree(VeskConfig config, EventSink* event_sink);

}  // namespace vesk
