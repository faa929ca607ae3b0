/*
 * Tests for annotate_support, which writes a clade's count over the number of samples onto a
 * tree's inner nodes as a truncated integer percentage. Each test builds a small tree, fills
 * CladeCounts by clade key, annotates, and checks the labels directly or through write_newick. The
 * root and the leaves keep their labels. An unknown leaf fails before any label is written. A
 * count with zero samples panics.
 */
#include "lib/support_annotation.hpp"

#include <gtest/gtest.h>

#include "tree_testing.hpp"
#include "vesk/newick.hpp"

namespace vesk {
namespace {

using testing_support::inner;
using testing_support::leaf;

const std::string kXY(1, '\x03');  // the clade {X, Y} over X, Y, Z

// Builds ((X:1,Y:1):0.5,Z:1). Its one non-root inner node is the left child, the only node these
// tests expect a support on.
std::unique_ptr<TreeNode> xy_z() { return inner(inner(leaf("X", 1.0), leaf("Y", 1.0), 0.5), leaf("Z", 1.0), 0.0); }

struct SupportCase {
  std::uint64_t count;  // 0: the clade is absent from the counts
  std::uint64_t samples;
  const char* newick;
};

// Lets gtest print a parameter as "2 of 3 samples" in failure messages.
void PrintTo(const SupportCase& c, std::ostream* os) { *os << c.count << " of " << c.samples << " samples"; }

class SupportPercent : public testing::TestWithParam<SupportCase> {};

TEST_P(SupportPercent, IsTruncatedIntegerPercentage) {
  auto tree = xy_z();
  CladeCounts counts;
  // A count of 0 leaves the key out of the map, so that case checks a missing clade rather than a
  // stored zero.
  if (GetParam().count > 0) counts[kXY] = GetParam().count;
  ASSERT_TRUE(annotate_support(*tree, build_leaf_index({"X", "Y", "Z"}), 3, counts, GetParam().samples));
  EXPECT_EQ(write_newick(*tree), GetParam().newick);
}

// The percentages truncate rather than round. 2 of 3 is 66.67, written 66. 1 of 200 is 0.5,
// written 0, still a label because the clade is present.
INSTANTIATE_TEST_SUITE_P(SupportAnnotation, SupportPercent,
                         testing::ValuesIn(std::vector<SupportCase>{
                             {3, 3, "((X:1.000,Y:1.000)100:0.500,Z:1.000)"},
                             {2, 3, "((X:1.000,Y:1.000)66:0.500,Z:1.000)"},
                             {1, 3, "((X:1.000,Y:1.000)33:0.500,Z:1.000)"},
                             {0, 3, "((X:1.000,Y:1.000):0.500,Z:1.000)"},
                             {1, 200, "((X:1.000,Y:1.000)0:0.500,Z:1.000)"},
                             {1, 1, "((X:1.000,Y:1.000)100:0.500,Z:1.000)"},
                         }),
                         [](const auto& info) {
                           // The test name starts with the count and then adds what numbered
                           // builds from "_of_" and the sample count.
                           std::string name = std::to_string(info.param.count);
                           name += testing_support::numbered("_of_", info.param.samples);
                           return name;
                         });

TEST(SupportAnnotation, RootAndLeavesKeepTheirLabels) {
  auto tree = xy_z();
  // Even a count for the whole tree's key, or for a single leaf's, is
  // never written.
  CladeCounts counts{{std::string(1, '\x07'), 5}, {std::string(1, '\x01'), 5}, {kXY, 5}};
  ASSERT_TRUE(annotate_support(*tree, build_leaf_index({"X", "Y", "Z"}), 3, counts, 5));
  // The root stays unlabeled even though its key has a count of 5.
  EXPECT_EQ(tree->label, NodeLabel::empty());
  EXPECT_EQ(tree->left->label, NodeLabel::support(100));
  EXPECT_EQ(tree->left->left->label, NodeLabel::name("X"));
  EXPECT_EQ(tree->right->label, NodeLabel::name("Z"));
}

TEST(SupportAnnotation, OldLabelIsReplaced) {
  auto tree = xy_z();
  tree->left->label = NodeLabel::name("old");
  // 1 of 4 samples gives 25, which overwrites the earlier name label.
  ASSERT_TRUE(annotate_support(*tree, build_leaf_index({"X", "Y", "Z"}), 3, {{kXY, 1}}, 4));
  EXPECT_EQ(tree->left->label, NodeLabel::support(25));
}

TEST(SupportAnnotation, OneAndTwoLeavesGetNothing) {
  TreeNode lone = TreeNode::leaf("A", 0);
  ASSERT_TRUE(annotate_support(lone, build_leaf_index({"A"}), 1, {}, 10));
  EXPECT_EQ(lone.label, NodeLabel::name("A"));
  auto two = inner(leaf("A", 1.0), leaf("B", 1.0));
  // The two-leaf root has a counted key, yet nothing is written.
  ASSERT_TRUE(annotate_support(*two, build_leaf_index({"A", "B"}), 2, {{std::string(1, '\x03'), 10}}, 10));
  EXPECT_EQ(write_newick(*two), "(A:1.000,B:1.000)");
}

TEST(SupportAnnotation, BadLeafFailsBeforeAnyLabel) {
  // Q is missing from the index, which lists W in its place.
  auto tree = inner(inner(leaf("X"), leaf("Y")), inner(leaf("Z"), leaf("Q")));
  const LeafIndex index = build_leaf_index({"X", "Y", "Z", "W"});
  Result<void> annotated = annotate_support(*tree, index, 4, {{kXY, 2}}, 2);
  ASSERT_FALSE(annotated);
  EXPECT_EQ(annotated.error(), "leaf 'Q' not found in index map");
  // The {X, Y} node has a count but stays empty, so every leaf is looked up before any label is
  // set.
  EXPECT_EQ(tree->left->label, NodeLabel::empty());
}

TEST(SupportAnnotation, CountWithoutSamplesStops) {
  auto tree = xy_z();
  // A count with zero samples panics rather than returning an error.
  EXPECT_THROW((void)annotate_support(*tree, build_leaf_index({"X", "Y", "Z"}), 3, {{kXY, 1}}, 0), Panic);
}

}  // namespace
}  // namespace vesk
