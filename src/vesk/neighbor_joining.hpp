// Neighbor joining with a fixed evaluation order: two runs on equal
// matrices give bit-identical trees, whatever CPU the run is on.
#pragma once

#include "base/result.hpp"
#include "distance_matrix/distance_matrix.hpp"
#include "vesk/pair_search.hpp"
#include "vesk/tree_node.hpp"

namespace vesk {

// Builds the rooted binary tree of the matrix: leaves 0 to n - 1 named as
// the matrix's names, joined nodes numbered from n, the root 2n - 2. The
// matrix is consumed: its values are overwritten during the run and freed
// before the call returns. Fails with "Empty distance matrix" for n = 0.
Result<TreeNode> neighbor_joining(DistanceMatrix matrix);

namespace detail {

// How the best pair of each join is found. Every choice gives the same tree
// to the bit; they differ only in speed.
struct PairSearch {
  // The kernels of the full scan.
  SimdLevel level = SimdLevel::Scalar;
  // Walk the ordered rows (vesk/ordered_rows.hpp), which rule out most
  // pairs by a lower bound of their Q, before falling back to the full
  // scan; used only while every live distance and row sum is finite.
  bool pruned = true;
  // Before each join, check every bound the ordered rows stand on
  // (vesk/ordered_rows_check.hpp), and stop with a panic when one fails. A
  // pass over every pair: for tests.
  bool check_bounds = false;
};

// How the pairs of one run's joins were found (the final join, which has
// no choice, counts in neither).
struct JoinCounts {
  std::uint64_t ordered = 0;    // by the ordered rows
  std::uint64_t full_scan = 0;  // by the full scan: the ordered rows were off, gave up or left the join open
};

Result<TreeNode> neighbor_joining(DistanceMatrix matrix, PairSearch search);
// The same, adding to `counts` how each join's pair was found.
Result<TreeNode> neighbor_joining(DistanceMatrix matrix, PairSearch search, JoinCounts& counts);

}  // namespace detail
}  // namespace vesk
