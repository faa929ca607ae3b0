// The distance-matrix and mean-distance entry operations, two of the three
// ways into the core library (the tree operation is in tree_entry.hpp). Each
// takes its configuration record by value (it is consumed) and returns its
// result or an AnalysisError; every error text of a lower layer arrives as
// AlgorithmFailure.
#pragma once

#include <optional>

#include "base/analysis_error.hpp"
#include "base/result.hpp"
#include "distance_matrix/distance_matrix.hpp"
#include "lib/config.hpp"

namespace vesk {

Result<FullDistanceMatrix, AnalysisError> compute_distance_matrix(DistConfig config);
Result<double, AnalysisError> compute_average_distance(DistConfig config);

}  // namespace vesk
