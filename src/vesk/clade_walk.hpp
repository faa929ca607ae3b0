// The walk over a tree's clades that count_clades and annotate_support
// share: every leaf checked first, then every internal node's clade built
// bottom-up from its children's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "vesk/clades.hpp"
#include "vesk/tree_node.hpp"

namespace vesk {
namespace detail {

// The bit numbers of the leaves below node, left to right. Fails exactly as
// mark_clade_leaves on node would, at the same leaf; a bit number at or past
// n_bits stops the call when that leaf is reached.
Result<std::vector<std::uint64_t>> leaf_bits_in_order(const TreeNode& node, const LeafIndex& leaf_index,
                                                      std::uint64_t n_bits);

// Calls visit(node, clade) for every internal node of root's subtree, root
// included, children before parents, with the node's clade over n_bits bits. leaf_bits are the
// bit numbers of root's leaves left to right (leaf_bits_in_order). A node's
// clade is the union of its children's, so the walk costs one bitset merge
// per node rather than a walk of every subtree; it keeps one pending clade
// per level of the current path whose left side is done and is internal,
// and uses no recursion.
template <class Node, class Visit>
void for_each_clade(Node& root, const std::vector<std::uint64_t>& leaf_bits, std::uint64_t n_bits, Visit&& visit) {
  if (root.is_leaf()) return;

  // A subtree walked to its end. A leaf stays a bit number until it meets a
  // sibling, so a path of leaves hanging off a deep spine costs no bitset
  // each.
  struct FinishedSubtree {
    bool is_leaf = true;
    std::uint64_t bit = 0;
    CladeBitset clade{0};
  };
  struct Frame {
    Node* node;
    bool left_done;
    FinishedSubtree left;
  };
  std::vector<Frame> path;
  std::vector<CladeBitset> spare;
  std::size_t next_leaf = 0;

  auto fresh_clade = [&]() {
    if (spare.empty()) return CladeBitset(n_bits);
    CladeBitset clade = std::move(spare.back());
    spare.pop_back();
    clade.clear();
    return clade;
  };
  auto finished_leaf = [&]() {
    if (next_leaf >= leaf_bits.size()) panic("tree has more leaves than were checked");
    return FinishedSubtree{true, leaf_bits[next_leaf++], CladeBitset(0)};
  };

  FinishedSubtree done;
  Node* next = &root;
  while (true) {
    while (!next->is_leaf()) {
      check_both_children(*next);
      path.push_back({next, false, FinishedSubtree{}});
      next = next->left.get();
    }
    done = finished_leaf();
    while (true) {
      Frame& top = path.back();
      if (!top.left_done) {
        top.left = std::move(done);
        top.left_done = true;
        next = top.node->right.get();
        break;
      }
      FinishedSubtree& left = top.left;
      CladeBitset clade{0};
      if (!left.is_leaf) {
        clade = std::move(left.clade);
        if (done.is_leaf) {
          clade.set(done.bit);
        } else {
          clade.merge(done.clade);
          spare.push_back(std::move(done.clade));
        }
      } else if (!done.is_leaf) {
        clade = std::move(done.clade);
        clade.set(left.bit);
      } else {
        clade = fresh_clade();
        clade.set(left.bit);
        clade.set(done.bit);
      }
      visit(*top.node, std::as_const(clade));
      done = FinishedSubtree{false, 0, std::move(clade)};
      path.pop_back();
      if (path.empty()) return;
    }
  }
}

}  // namespace detail

// Calls visit(node, clade) for every internal node of root's subtree, root
// included, children before parents, with the node's clade over n_bits
// bits. Every leaf is checked first: a bad leaf fails the call exactly as
// mark_clade_leaves on root would, before anything is visited, and a bit
// number at or past n_bits stops it. A lone leaf has no clade: nothing is
// visited and its label is never looked at.
template <class Node, class Visit>
Result<void> visit_clades(Node& root, const LeafIndex& leaf_index, std::uint64_t n_bits, Visit&& visit) {
  if (root.is_leaf()) return {};
  Result<std::vector<std::uint64_t>> leaf_bits = detail::leaf_bits_in_order(root, leaf_index, n_bits);
  if (!leaf_bits) return fail(std::move(leaf_bits).error());
  detail::for_each_clade(root, *leaf_bits, n_bits, visit);
  return {};
}

}  // namespace vesk
