// TreeOutput: what the tree pipeline gives back to the tree entry operation.
#pragma once

#include <optional>
#include <string>

#include "distance_matrix/distance_matrix.hpp"

namespace vesk {

// What a tree call gives back: the Newick text ending in ";", and the full
// matrix and the mean when the configuration asked for them.
struct TreeOutput {
  std::optional<double> average_distance;
  std::string newick;
  std::optional<FullDistanceMatrix> distance_matrix;
};

}  // namespace vesk
