/*
 * Implements the clade bitsets, the leaf index and the leaf walks behind clade counting.
 * for_each_leaf walks a tree left to right with an explicit stack, and leaf_bit turns a leaf's
 * name into its bit number. mark_clade_leaves and leaf_bits_in_order build on both. count_clades
 * hands the checked bits to visit_clades and counts each clade under its bitset bytes.
 */
#include "vesk/clades.hpp"

#include <bit>
#include <cstring>

#include "vesk/clade_walk.hpp"

namespace vesk {

// The word count rounds up: 65 bits take 2 words, and 0 bits take none.
CladeBitset::CladeBitset(std::uint64_t n_bits) : words_((n_bits + 63) / 64, 0), n_bits_(n_bits) {}

namespace detail {

void bit_out_of_range(std::uint64_t bit, std::uint64_t n_bits, std::source_location where) {
  panic("index out of range: bit " + std::to_string(bit) + " of a " + std::to_string(n_bits) + "-bit clade bitset",
        where);
}

}  // namespace detail

void CladeBitset::set(std::uint64_t bit) {
  if (bit >= n_bits_) detail::bit_out_of_range(bit, n_bits_);
  // For example, bit 70 sets bit 6 of word 1.
  words_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool CladeBitset::test(std::uint64_t bit) const {
  if (bit >= n_bits_) detail::bit_out_of_range(bit, n_bits_);
  return (words_[bit / 64] >> (bit % 64)) & 1U;
}

std::uint64_t CladeBitset::count() const noexcept {
  std::uint64_t total = 0;
  for (const std::uint64_t word : words_) total += static_cast<std::uint64_t>(std::popcount(word));
  return total;
}

void CladeBitset::merge(const CladeBitset& other) {
  // Only bitsets of equal size are merged, since words are ORed index by index.
  if (other.n_bits_ != n_bits_) panic("merging clade bitsets of different sizes");
  for (std::size_t w = 0; w < words_.size(); ++w) words_[w] |= other.words_[w];
}

void CladeBitset::clear() noexcept { std::fill(words_.begin(), words_.end(), 0); }

std::string CladeBitset::key() const {
  std::string bytes((n_bits_ + 7) / 8, '\0');
  // Byte b holds bits 8b to 8b + 7, lowest first: the little-endian bytes of
  // the words, whatever the machine's own order.
  for (std::size_t b = 0; b < bytes.size(); ++b) {
    // Byte 9, for instance, takes bits 8 to 15 of word 1. Bits past n_bits in the last byte stay
    // 0, since set refuses them, so equal clades give equal keys.
    bytes[b] = static_cast<char>(static_cast<unsigned char>(words_[b / 8] >> (8 * (b % 8))));
  }
  return bytes;
}

LeafIndex build_leaf_index(const std::vector<std::string>& names) {
  LeafIndex index;
  index.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) index.insert_or_assign(names[i], i);
  return index;
}

namespace detail {
namespace {

// Visits the leaves below node left to right until visit fails.
template <class Visit>
Result<void> for_each_leaf(const TreeNode& node, Visit&& visit) {
  std::vector<const TreeNode*> pending{&node};
  while (!pending.empty()) {
    const TreeNode* at = pending.back();
    pending.pop_back();
    // Right children are stacked while the walk descends left, so popping them yields the leaves
    // in left-to-right order.
    while (!at->is_leaf()) {
      check_both_children(*at);
      pending.push_back(at->right.get());
      at = at->left.get();
    }
    Result<void> step = visit(*at);
    if (!step) return step;
  }
  return {};
}

Result<std::uint64_t> leaf_bit(const TreeNode& leaf, const LeafIndex& leaf_index) {
  const std::string* name = leaf.label.name_text();
  if (name == nullptr) return fail("Leaf node without a name label");
  // The transparent hash finds the name without building a new string.
  const auto found = leaf_index.find(std::string_view(*name));
  if (found == leaf_index.end()) return fail("leaf '" + *name + "' not found in index map");
  return found->second;
}

}  // namespace

Result<std::vector<std::uint64_t>> leaf_bits_in_order(const TreeNode& node, const LeafIndex& leaf_index,
                                                      std::uint64_t n_bits) {
  std::vector<std::uint64_t> bits;
  Result<void> walked = for_each_leaf(node, [&](const TreeNode& leaf) -> Result<void> {
    Result<std::uint64_t> bit = leaf_bit(leaf, leaf_index);
    if (!bit) return fail(std::move(bit).error());
    // A bit at or past n_bits panics rather than failing the call.
    if (*bit >= n_bits) bit_out_of_range(*bit, n_bits);
    bits.push_back(*bit);
    return {};
  });
  if (!walked) return fail(std::move(walked).error());
  return bits;
}

}  // namespace detail

Result<void> mark_clade_leaves(const TreeNode& node, const LeafIndex& leaf_index, CladeBitset& bits) {
  return detail::for_each_leaf(node, [&](const TreeNode& leaf) -> Result<void> {
    Result<std::uint64_t> bit = detail::leaf_bit(leaf, leaf_index);
    if (!bit) return fail(std::move(bit).error());
    bits.set(*bit);
    return {};
  });
}

Result<void> count_clades(const TreeNode& node, const LeafIndex& leaf_index, std::uint64_t n, CladeCounts& counts) {
  // Every leaf is checked before anything is counted: a failing call
  // leaves counts unchanged.
  return visit_clades(node, leaf_index, n, [&](const TreeNode&, const CladeBitset& clade) {
    const std::uint64_t s = clade.count();
    // A clade of all n leaves holds in every tree and is skipped; with n = 5, only clades of 2 to
    // 4 leaves are counted.
    if (s >= 2 && s < n) counts[clade.key()] += 1;
  });
}

}  // namespace vesk
