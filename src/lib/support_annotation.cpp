#include "lib/support_annotation.hpp"

#include <string_view>

#include "base/panic.hpp"
#include "vesk/clade_walk.hpp"

namespace vesk {

Result<void> annotate_support(TreeNode& root, const LeafIndex& leaf_index, std::uint64_t n_leaves,
                              const CladeCounts& counts, std::uint64_t n_bootstrap_samples) {
  if (root.is_leaf()) return {};
  // The root's clade holds every leaf, so a bad leaf anywhere fails the
  // first clade looked at, before any label changes.
  Result<std::vector<std::uint64_t>> leaf_bits = detail::leaf_bits_in_order(root, leaf_index, n_leaves);
  if (!leaf_bits) return fail(std::move(leaf_bits).error());
  std::string key;
  detail::for_each_clade(root, *leaf_bits, n_leaves, [&](TreeNode& node, const CladeBitset& clade) {
    const std::uint64_t s = clade.count();
    if (s < 2 || s >= n_leaves) return;
    key = clade.key();
    const auto found = counts.find(std::string_view(key));
    if (found == counts.end()) return;
    if (n_bootstrap_samples == 0) panic("clade count found without bootstrap samples");
    std::uint64_t scaled = 0;
    if (__builtin_mul_overflow(found->second, std::uint64_t{100}, &scaled)) {
      panic("support count " + std::to_string(found->second) + " x 100 overflows");
    }
    node.label = NodeLabel::support(scaled / n_bootstrap_samples);
  });
  return {};
}

}  // namespace vesk
