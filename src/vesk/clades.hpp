// Clades as leaf bitsets: the key under which bootstrap support is counted
// and looked up. A clade is exactly the set of leaves below an internal node
// of the rooted tree; nothing is complemented or normalised.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "vesk/tree_node.hpp"

namespace vesk {

// Hashes any text form, so that maps keyed by std::string can be searched
// with a std::string_view without building a string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Leaf name (exact bytes) to bit number.
using LeafIndex = std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>>;

// Clade key (the bitset's bytes) to the number of trees holding the clade.
// A key is present only with a count of 1 or more.
using CladeCounts = std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>>;

// n bits, one per leaf; bit i is bit i mod 8 (least significant first) of
// byte i / 8, and the key is the ceil(n / 8) bytes in order.
class CladeBitset {
 public:
  explicit CladeBitset(std::uint64_t n_bits);

  std::uint64_t size() const noexcept { return n_bits_; }
  // A bit at or past size() is a broken invariant and stops the call.
  void set(std::uint64_t bit);
  bool test(std::uint64_t bit) const;
  std::uint64_t count() const noexcept;
  // Sets every bit that other has set; both must have the same size.
  void merge(const CladeBitset& other);
  void clear() noexcept;
  std::string key() const;

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t n_bits_;
};

// Name i maps to bit i, the names entered in order (a repeated name would
// keep its last number; the identifiers reaching here are unique).
LeafIndex build_leaf_index(const std::vector<std::string>& names);

// Sets the bit of every leaf below node (node itself when it is a leaf),
// left before right. Fails with "Leaf node without a name label" or
// "leaf '{name}' not found in index map" at the first bad leaf; bits set
// before it stay set.
Result<void> mark_clade_leaves(const TreeNode& node, const LeafIndex& leaf_index, CladeBitset& bits);

// Adds 1 to counts for the clade of every internal node below (and
// including) node that holds at least 2 and fewer than n leaves. All or
// nothing: on failure (the errors of mark_clade_leaves, at the first bad leaf
// in left-first order) counts is unchanged.
Result<void> count_clades(const TreeNode& node, const LeafIndex& leaf_index, std::uint64_t n, CladeCounts& counts);

namespace detail {
// Stops the call for a bit number at or past the bitset's size.
[[noreturn]] void bit_out_of_range(std::uint64_t bit, std::uint64_t n_bits,
                                   std::source_location where = std::source_location::current());
}  // namespace detail

}  // namespace vesk
