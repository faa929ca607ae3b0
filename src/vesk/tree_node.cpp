#include "vesk/tree_node.hpp"

#include <utility>

namespace vesk {
namespace detail {

void free_subtree(std::unique_ptr<TreeNode> root) noexcept {
  while (root) {
    if (root->left) {
      // Right rotation: the left child becomes the root and takes the old
      // root as its right child. Each rotation moves one node off the left
      // spine, so the loop ends after at most twice the node count.
      std::unique_ptr<TreeNode> pivot = std::move(root->left);
      root->left = std::move(pivot->right);
      pivot->right = std::move(root);
      root = std::move(pivot);
    } else {
      std::unique_ptr<TreeNode> next = std::move(root->right);
      root.reset();  // childless now: its destructor has nothing to free
      root = std::move(next);
    }
  }
}

}  // namespace detail

TreeNode& TreeNode::operator=(TreeNode&& other) noexcept {
  if (this == &other) return *this;
  // Take the new children before the old ones go: other may live inside the
  // subtree this node is giving up.
  std::unique_ptr<TreeNode> old_left = std::exchange(left, std::move(other.left));
  std::unique_ptr<TreeNode> old_right = std::exchange(right, std::move(other.right));
  branch_length = other.branch_length;
  label = std::move(other.label);
  id = other.id;
  detail::free_subtree(std::move(old_left));
  detail::free_subtree(std::move(old_right));
  return *this;
}

TreeNode::~TreeNode() {
  detail::free_subtree(std::move(left));
  detail::free_subtree(std::move(right));
}

TreeNode TreeNode::join(std::unique_ptr<TreeNode> left, std::unique_ptr<TreeNode> right, std::uint64_t id,
                        std::optional<double> branch_length) {
  TreeNode node(branch_length, NodeLabel::empty(), id);
  node.left = std::move(left);
  node.right = std::move(right);
  return node;
}

}  // namespace vesk
