// Bootstrap support written into the final tree as node labels.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "vesk/clades.hpp"
#include "vesk/tree_node.hpp"

namespace vesk {

// Labels every internal node whose clade holds at least 2 and fewer than
// n_leaves leaves and occurs in counts with k trees: Support with
// k * 100 / n_bootstrap_samples in unsigned integers (product first,
// quotient truncated). A clade absent from counts keeps its label; leaves
// and the root's whole-tree clade are never labelled. Fails with the errors
// of mark_clade_leaves at the first bad leaf, before any label is written.
Result<void> annotate_support(TreeNode& root, const LeafIndex& leaf_index, std::uint64_t n_leaves,
                              const CladeCounts& counts, std::uint64_t n_bootstrap_samples);

}  // namespace vesk
