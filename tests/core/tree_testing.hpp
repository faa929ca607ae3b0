// Small helpers the tree tests share: building trees by hand and comparing
// them to the last bit.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/tree_node.hpp"

namespace vesk::testing_support {

// prefix followed by k in decimal. (Built by appending: "L" + to_string(k)
// trips a false -Wrestrict warning in this compiler's string header.)
inline std::string numbered(const char* prefix, std::uint64_t k) {
  std::string text(prefix);
  text += std::to_string(k);
  return text;
}

inline std::unique_ptr<TreeNode> leaf(std::string name, std::optional<double> length = std::nullopt) {
  auto node = std::make_unique<TreeNode>(TreeNode::leaf(std::move(name), 0));
  node->branch_length = length;
  return node;
}

inline std::unique_ptr<TreeNode> inner(std::unique_ptr<TreeNode> left, std::unique_ptr<TreeNode> right,
                                       std::optional<double> length = std::nullopt) {
  return std::make_unique<TreeNode>(TreeNode::join(std::move(left), std::move(right), 0, length));
}

// ((((L0,L1),L2),L3),...): every internal node's left child is the spine,
// its right child the next leaf; n - 1 levels deep. Built in a loop.
inline TreeNode caterpillar(std::uint64_t n_leaves, double length = 0.5) {
  std::unique_ptr<TreeNode> spine = leaf("L0", length);
  for (std::uint64_t k = 1; k < n_leaves; ++k) {
    spine = inner(std::move(spine), leaf(numbered("L", k), length), length);
  }
  TreeNode root = std::move(*spine);
  root.branch_length = 0.0;
  return root;
}

inline std::string describe_length(const std::optional<double>& length) {
  if (!length) return "none";
  std::ostringstream text;
  text.precision(17);
  text << *length << " [0x" << std::hex << std::bit_cast<std::uint64_t>(*length) << "]";
  return text.str();
}

// Empty when the trees are equal in shape, ids, labels and branch lengths
// (compared as bit patterns), else the first difference found.
inline std::string tree_difference(const TreeNode& a, const TreeNode& b) {
  std::vector<std::pair<const TreeNode*, const TreeNode*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    const std::string where = "node id " + std::to_string(x->id) + ": ";
    if (x->id != y->id) return where + "id differs from " + std::to_string(y->id);
    if (!(x->label == y->label)) return where + "label differs";
    // NaNs match whatever their sign and payload: which operand's NaN an
    // addition passes on is up to the compiler, which may swap the operands.
    const bool same_length =
        x->branch_length.has_value() == y->branch_length.has_value() &&
        (!x->branch_length ||
         std::bit_cast<std::uint64_t>(*x->branch_length) == std::bit_cast<std::uint64_t>(*y->branch_length) ||
         (std::isnan(*x->branch_length) && std::isnan(*y->branch_length)));
    if (!same_length) {
      return where + "branch length " + describe_length(x->branch_length) + " vs " + describe_length(y->branch_length);
    }
    if (x->is_leaf() != y->is_leaf()) return where + "leaf against internal node";
    if (!x->is_leaf()) {
      pending.push_back({x->right.get(), y->right.get()});
      pending.push_back({x->left.get(), y->left.get()});
    }
  }
  return "";
}

}  // namespace vesk::testing_support
