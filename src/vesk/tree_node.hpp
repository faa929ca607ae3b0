// The binary tree that neighbor joining builds, that bootstrap support is
// written into and that Newick text is made from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <variant>

#include "base/panic.hpp"

namespace vesk {

// What a node is called: leaves carry their sequence name, internal nodes
// either nothing or, after bootstrap, a support percentage.
struct NodeLabel {
  struct Name {
    std::string text;
    bool operator==(const Name&) const = default;
  };
  struct Support {
    std::uint64_t percent = 0;
    bool operator==(const Support&) const = default;
  };
  struct Empty {
    bool operator==(const Empty&) const = default;
  };

  std::variant<Name, Support, Empty> value{Empty{}};

  static NodeLabel name(std::string text) { return {Name{std::move(text)}}; }
  static NodeLabel support(std::uint64_t percent) { return {Support{percent}}; }
  static NodeLabel empty() { return {Empty{}}; }

  // The leaf name, or null for a Support or Empty label.
  const std::string* name_text() const noexcept {
    const Name* held = std::get_if<Name>(&value);
    return held == nullptr ? nullptr : &held->text;
  }

  bool operator==(const NodeLabel&) const = default;
};

// One node: a leaf (no children) or an internal node owning exactly two
// children. Trees can be as deep as they have leaves (a caterpillar), so
// nothing here recurses once per level: destroying a node takes its whole
// subtree apart in a loop with constant stack.
struct TreeNode {
  std::optional<double> branch_length;  // the edge to the parent
  NodeLabel label;
  std::uint64_t id = 0;
  std::unique_ptr<TreeNode> left;
  std::unique_ptr<TreeNode> right;

  TreeNode() = default;
  TreeNode(std::optional<double> branch_length, NodeLabel label, std::uint64_t id)
      : branch_length(branch_length), label(std::move(label)), id(id) {}
  TreeNode(TreeNode&&) noexcept = default;
  // Frees the subtree held before (without recursion) and takes other's.
  TreeNode& operator=(TreeNode&& other) noexcept;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
  ~TreeNode();

  static TreeNode leaf(std::string name, std::uint64_t id) {
    return {std::nullopt, NodeLabel::name(std::move(name)), id};
  }
  // An internal node with no label over the two subtrees, left first.
  static TreeNode join(std::unique_ptr<TreeNode> left, std::unique_ptr<TreeNode> right, std::uint64_t id,
                       std::optional<double> branch_length = std::nullopt);

  bool is_leaf() const noexcept { return left == nullptr; }
};

namespace detail {
// Every walk that goes down an internal node checks that it has both
// children: a left child without a right one breaks the tree's invariant
// and stops the call.
inline void check_both_children(const TreeNode& node, std::source_location where = std::source_location::current()) {
  if (!node.right) panic("internal tree node without a right child", where);
}

// Frees a subtree in a loop: nodes are rotated so that each one is deleted
// with no left child, and its right child becomes the next root.
void free_subtree(std::unique_ptr<TreeNode> root) noexcept;
}  // namespace detail

}  // namespace vesk
