/*
 * These tests cover the clade bookkeeping. build_leaf_index numbers leaf names by their input
 * position. CladeBitset sets bits and turns them into a byte key, least significant bit first.
 * mark_clade_leaves ORs the leaves under a node into a bitset. count_clades adds one count per
 * inner clade of a tree into a map keyed by those bytes, leaving out the leaves and the root's
 * whole-tree clade. A failing count must leave the map as it was, and a bit at or past the leaf
 * count must throw Panic.
 */
#include "vesk/clades.hpp"

#include <gtest/gtest.h>

#include "tree_testing.hpp"

namespace vesk {
namespace {

using testing_support::inner;
using testing_support::leaf;

// Each value is narrowed to a char, so values up to 0xFF give one byte each of the expected key.
std::string bytes(std::initializer_list<unsigned> values) {
  std::string key;
  for (unsigned v : values) key += static_cast<char>(v);
  return key;
}

std::vector<std::string> names_of(std::uint64_t n) {
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < n; ++k) names.push_back(testing_support::numbered("L", k));
  return names;
}

TEST(LeafIndex, NumbersNamesInOrderAndFindsByView) {
  const LeafIndex index = build_leaf_index({"X", "Y", "Z"});
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index.find(std::string_view("X"))->second, 0u);
  EXPECT_EQ(index.find(std::string_view("Z"))->second, 2u);
  EXPECT_EQ(index.find(std::string_view("x")), index.end());  // exact bytes
  EXPECT_TRUE(build_leaf_index({}).empty());
}

struct BitsetCase {
  std::uint64_t n;
  std::vector<std::uint64_t> bits;
  std::string key;
};

void PrintTo(const BitsetCase& c, std::ostream* os) {
  *os << c.n << " leaves, bits {";
  for (std::size_t k = 0; k < c.bits.size(); ++k) *os << (k == 0 ? "" : ", ") << c.bits[k];
  *os << '}';
}

std::string bitset_name(const BitsetCase& c) {
  std::string name = testing_support::numbered("n", c.n);
  if (c.bits.empty()) name += "_no_bits";
  for (const std::uint64_t bit : c.bits) name += testing_support::numbered("_b", bit);
  return name;
}

class BitsetKey : public testing::TestWithParam<BitsetCase> {};

// Bit b lands in byte b / 8 at bit b % 8, and the key has one byte per started group of eight
// leaves. For example, with n = 70 and bits {1, 9, 69}: bit 1 gives 0x02 in byte 0, bit 9 gives
// 0x02 in byte 1, and bit 69 gives 0x20 in byte 8, for 9 bytes in all. With n = 0 the key is
// empty.
TEST_P(BitsetKey, BytesLeastSignificantBitFirst) {
  CladeBitset set(GetParam().n);
  for (std::uint64_t bit : GetParam().bits) set.set(bit);
  EXPECT_EQ(set.key(), GetParam().key);
  EXPECT_EQ(set.count(), GetParam().bits.size());
}

INSTANTIATE_TEST_SUITE_P(Clades, BitsetKey,
                         testing::ValuesIn(std::vector<BitsetCase>{
                             {0, {}, ""},
                             {3, {0, 1}, bytes({0x03})},
                             {8, {7}, bytes({0x80})},
                             {9, {7, 8}, bytes({0x80, 0x01})},
                             {16, {0, 15}, bytes({0x01, 0x80})},
                             {65, {63, 64}, bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x01})},
                             {70, {1, 9, 69}, bytes({0x02, 0x02, 0, 0, 0, 0, 0, 0, 0x20})},
                         }),
                         [](const auto& info) { return bitset_name(info.param); });

TEST(CladeBitset, BitOutOfRangeStops) {
  CladeBitset set(9);
  EXPECT_THROW(set.set(9), Panic);
  EXPECT_THROW((void)set.test(100), Panic);
}

TEST(MarkCladeLeaves, SetsLeavesBelowAndKeepsBitsOnFailure) {
  const LeafIndex index = build_leaf_index({"X", "Y", "Z"});
  CladeBitset bits(3);
  bits.set(2);
  auto tree = inner(leaf("Y"), leaf("X"));
  // Marking ORs into the bits already set: X and Y add bits 0 and 1 to the preset bit 2, which
  // gives 0x07.
  ASSERT_TRUE(mark_clade_leaves(*tree, index, bits));
  EXPECT_EQ(bits.key(), bytes({0x07}));

  CladeBitset partial(3);
  auto bad = inner(leaf("X"), leaf("Q"));
  Result<void> marked = mark_clade_leaves(*bad, index, partial);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error(), "leaf 'Q' not found in index map");
  // X was marked before Q failed, and its bit stays set: a failed mark is not undone.
  EXPECT_TRUE(partial.test(0));
}

std::unique_ptr<TreeNode> unnamed(NodeLabel label) {
  auto node = leaf("");
  node->label = std::move(label);
  return node;
}

// (L0,(L1,(L2,(L3,(L4,(L5,(L6,(L7,L8))))))))
std::unique_ptr<TreeNode> nine_leaf_comb() {
  // The innermost clade {L7, L8} keys as 0x80 0x01. Each outer clade adds the next lower bit of
  // byte 0 (0xC0, 0xE0, up to 0xFE), giving seven clades for nine leaves.
  std::unique_ptr<TreeNode> tree = inner(leaf("L7"), leaf("L8"));
  for (int k = 6; k >= 0; --k) tree = inner(leaf(testing_support::numbered("L", k)), std::move(tree));
  return tree;
}

// ((L0,L1),(L2,L3)),((L4,L5),(L6,L7))
std::unique_ptr<TreeNode> eight_leaf_balanced() {
  auto pair = [](int a) {
    return inner(leaf(testing_support::numbered("L", a)), leaf(testing_support::numbered("L", a + 1)));
  };
  return inner(inner(pair(0), pair(2)), inner(pair(4), pair(6)));
}

struct CountCase {
  const char* name;
  // A factory rather than a tree, so that each run builds a fresh tree from a case that stays
  // const.
  std::unique_ptr<TreeNode> (*tree)();
  std::vector<std::string> names;
  CladeCounts expected;  // after one count; a second count doubles every entry
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

const CountCase kCountCases[] = {
    // A lone leaf is not even looked at: its label names nothing.
    {"lone_leaf_adds_nothing", [] { return unnamed(NodeLabel::support(5)); }, {}, {}},
    {"two_leaves_add_nothing", [] { return inner(leaf("A"), leaf("B")); }, {"A", "B"}, {}},
    {"three_leaves_count_the_inner_clade_only",
     [] { return inner(inner(leaf("Y"), leaf("X")), leaf("Z")); },
     {"X", "Y", "Z"},
     {{bytes({0x03}), 1}}},
    // n - 2 clades, keyed by two bytes; the root's whole-tree clade is not counted.
    {"nine_leaves_use_two_byte_keys",
     nine_leaf_comb,
     names_of(9),
     {{bytes({0x80, 0x01}), 1},
      {bytes({0xC0, 0x01}), 1},
      {bytes({0xE0, 0x01}), 1},
      {bytes({0xF0, 0x01}), 1},
      {bytes({0xF8, 0x01}), 1},
      {bytes({0xFC, 0x01}), 1},
      {bytes({0xFE, 0x01}), 1}}},
    {"balanced_tree_counts_every_inner_clade",
     eight_leaf_balanced,
     names_of(8),
     {{bytes({0x03}), 1},
      {bytes({0x0C}), 1},
      {bytes({0x30}), 1},
      {bytes({0xC0}), 1},
      {bytes({0x0F}), 1},
      {bytes({0xF0}), 1}}},
};

class CountClades : public testing::TestWithParam<CountCase> {};

TEST_P(CountClades, EveryInnerCladeOnceATree) {
  const CountCase& c = GetParam();
  const std::unique_ptr<TreeNode> tree = c.tree();
  const LeafIndex index = build_leaf_index(c.names);
  CladeCounts counts;
  // The lone-leaf case has no names, so it passes 1 as the leaf count rather than 0.
  ASSERT_TRUE(count_clades(*tree, index, c.names.empty() ? 1 : c.names.size(), counts));
  EXPECT_EQ(counts, c.expected);
  // The second call adds into the same map rather than replacing it, so every count from the first
  // call doubles.
  ASSERT_TRUE(count_clades(*tree, index, c.names.empty() ? 1 : c.names.size(), counts));
  CladeCounts twice = c.expected;
  for (auto& [key, count] : twice) count *= 2;
  EXPECT_EQ(counts, twice);
}

INSTANTIATE_TEST_SUITE_P(Trees, CountClades, testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadLeafCase {
  const char* name;
  std::function<std::unique_ptr<TreeNode>()> tree;
  const char* error;
};

void PrintTo(const BadLeafCase& c, std::ostream* os) { *os << c.name; }

class CountCladesFails : public testing::TestWithParam<BadLeafCase> {};

TEST_P(CountCladesFails, AtTheFirstBadLeafLeavingCountsUnchanged) {
  const LeafIndex index = build_leaf_index({"X", "Y", "Z"});
  CladeCounts counts{{bytes({0x05}), 4}};
  const CladeCounts before = counts;
  // The entry {0x05: 4} stands in for counts from earlier trees. It must come back unchanged, so
  // no clade of a failing tree may be added.
  Result<void> counted = count_clades(*GetParam().tree(), index, 3, counts);
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), GetParam().error);
  EXPECT_EQ(counts, before);
}

// The LeftBad cases put faults on both sides: the left subtree's fault is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Clades, CountCladesFails,
    testing::ValuesIn(std::vector<BadLeafCase>{
        {"MissingName", [] { return inner(inner(leaf("Y"), leaf("X")), leaf("Q")); },
         "leaf 'Q' not found in index map"},
        {"NameKeptUnquoted", [] { return inner(inner(leaf("Y"), leaf("it's a b")), leaf("X")); },
         "leaf 'it's a b' not found in index map"},
        {"SupportLabelOnLeaf", [] { return inner(inner(leaf("Y"), unnamed(NodeLabel::support(3))), leaf("X")); },
         "Leaf node without a name label"},
        {"EmptyLabelOnLeaf", [] { return inner(unnamed(NodeLabel::empty()), leaf("X")); },
         "Leaf node without a name label"},
        {"LeftBadLeafDecides", [] { return inner(inner(leaf("Y"), leaf("Q")), unnamed(NodeLabel::empty())); },
         "leaf 'Q' not found in index map"},
        {"LeftBadLabelDecides", [] { return inner(unnamed(NodeLabel::empty()), inner(leaf("Q"), leaf("X"))); },
         "Leaf node without a name label"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountCladesStops, BitPastN) {
  CladeCounts counts;
  auto tree = inner(inner(leaf("X"), leaf("Y")), leaf("Z"));
  // With n = 2, Z at index 2 lies past the bitset, which throws Panic before any count is added.
  EXPECT_THROW((void)count_clades(*tree, build_leaf_index({"X", "Y", "Z"}), 2, counts), Panic);
  EXPECT_TRUE(counts.empty());
}

}  // namespace
}  // namespace vesk
