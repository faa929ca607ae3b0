/*
 * Turns merged clade counts into percent support labels on the final tree, walking it once through
 * visit_clades and looking each clade up by its text key.
 */
#include "lib/support_annotation.hpp"

#include <string_view>

#include "base/panic.hpp"
#include "vesk/clade_walk.hpp"

namespace vesk {

Result<void> annotate_support(TreeNode& root, const LeafIndex& leaf_index, std::uint64_t n_leaves,
                              const CladeCounts& counts, std::uint64_t n_bootstrap_samples) {
  // Every leaf is checked before anything is visited: a bad leaf fails the
  // call before any label changes.
  std::string key;
  return visit_clades(root, leaf_index, n_leaves, [&](TreeNode& node, const CladeBitset& clade) {
    const std::uint64_t s = clade.count();
    // Trivial clades are skipped: s below 2 is a leaf, s of n_leaves is the root's whole tree.
    if (s < 2 || s >= n_leaves) return;
    key = clade.key();
    const auto found = counts.find(std::string_view(key));
    if (found == counts.end()) return;
    if (n_bootstrap_samples == 0) panic("clade count found without bootstrap samples");
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(found->second, std::uint64_t{100}, &scaled)) {
      panic("support count " + std::to_string(found->second) + " x 100 overflows");
    }
    // Example: 37 of 40 trees gives 3700 / 40 = 92, truncated.
    node.label = NodeLabel::support(scaled / n_bootstrap_samples);
  });
}

}  // namespace vesk
