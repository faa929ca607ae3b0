// Trees as deep as they have leaves, walked on a thread with a small stack:
// no walk may take stack in proportion to the depth.
#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>

#include "lib/support_annotation.hpp"
#include "tree_testing.hpp"
#include "vesk/clades.hpp"
#include "vesk/newick.hpp"

namespace vesk {
namespace {

using testing_support::caterpillar;
using testing_support::inner;
using testing_support::leaf;
using testing_support::numbered;

// A walk that recursed once per level over tens of thousands of levels would not fit in this
// stack.
constexpr std::size_t kSmallStack = 256 * 1024;

// Runs body on a new thread with a 256 KiB stack and returns what it threw,
// as text ("" when nothing).
std::string on_small_stack(std::function<void()> body) {
  // job lives in this frame and the thread gets only its address. That is sound because
  // pthread_join waits for the thread before job goes out of scope.
  struct Job {
    std::function<void()> body;
    std::string failure;
  } job{std::move(body), ""};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSmallStack);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer pthread_create needs. Exceptions
  // are caught inside it, since one escaping a thread's start routine would end the process.
  const int started = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        Job& j = *static_cast<Job*>(raw);
        try {
          j.body();
        } catch (const std::exception& e) {
          j.failure = e.what();
        } catch (...) {
          j.failure = "unknown exception";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // No thread started, so there is nothing to join and body never ran.
  if (started != 0) return "pthread_create failed";
  pthread_join(thread, nullptr);
  return job.failure;
}

std::vector<std::string> leaf_names(std::uint64_t n) {
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < n; ++k) names.push_back(numbered("L", k));
  return names;
}

TEST(DeepTrees, CaterpillarOf30000LeavesIsWrittenCountedAnnotatedAndFreed) {
  constexpr std::uint64_t n = 30000;
  std::string newick;
  std::size_t n_clades = 0;
  std::string inner_label_text;
  // Everything runs inside body, the tree's destructor at its end included, so freeing the deep
  // tree is also tested on the small stack.
  const std::string failure = on_small_stack([&] {
    TreeNode tree = caterpillar(n);
    newick = write_newick(tree);
    const LeafIndex index = build_leaf_index(leaf_names(n));
    CladeCounts counts;
    Result<void> counted = count_clades(tree, index, n, counts);
    if (!counted) throw std::runtime_error(counted.error());
    n_clades = counts.size();
    Result<void> annotated = annotate_support(tree, index, n, counts, 1);
    if (!annotated) throw std::runtime_error(annotated.error());
    // The deepest internal node, over L0 and L1, now carries 100.
    const TreeNode* node = &tree;
    while (!node->left->is_leaf()) node = node->left.get();
    inner_label_text = write_newick(*node);
  });
  ASSERT_EQ(failure, "");
  // A caterpillar of n leaves has n - 1 inner nodes, and leaving out the root's clade leaves n -
  // 2.
  EXPECT_EQ(n_clades, n - 2);
  EXPECT_EQ(inner_label_text, "(L0:0.500,L1:0.500)100");
  // Every inner node opens its parenthesis before L0 is written, so the text starts with n - 1 of
  // them.
  EXPECT_EQ(newick.substr(0, n - 1), std::string(n - 1, '('));
  EXPECT_EQ(newick.substr(n - 1, 22), "L0:0.500,L1:0.500):0.5");
  EXPECT_EQ(newick.substr(newick.size() - 14), ",L29999:0.500)");
}

TEST(DeepTrees, CaterpillarOf200000LeavesIsWrittenAndFreed) {
  constexpr std::uint64_t n = 200000;
  std::size_t length = 0;
  std::string tail;
  const std::string failure = on_small_stack([&] {
    TreeNode tree = caterpillar(n);
    const std::string newick = write_newick(tree);
    length = newick.size();
    tail = newick.substr(newick.size() - 15);
  });
  ASSERT_EQ(failure, "");
  EXPECT_EQ(tail, ",L199999:0.500)");
  // Each leaf writes at least its name and ":0.500", which is more than four characters, so this
  // is a loose lower bound.
  EXPECT_GT(length, 4 * n);
}

TEST(DeepTrees, RightDeepTreeIsFreedAndCounted) {
  // Leaves hang on the left this time: the walks' pending work lies on the
  // other side.
  constexpr std::uint64_t n = 30000;
  std::size_t n_clades = 0;
  const std::string failure = on_small_stack([&] {
    std::unique_ptr<TreeNode> spine = leaf(numbered("L", n - 1), 1.0);
    // Since k-- > 0 tests before decrementing, the body sees k from n - 2 down to 0, and L0 ends
    // up outermost.
    for (std::uint64_t k = n - 1; k-- > 0;) {
      spine = inner(leaf(numbered("L", k), 1.0), std::move(spine), 1.0);
    }
    CladeCounts counts;
    if (!count_clades(*spine, build_leaf_index(leaf_names(n)), n, counts)) throw std::runtime_error("count failed");
    n_clades = counts.size();
    (void)write_newick(*spine);
  });
  ASSERT_EQ(failure, "");
  EXPECT_EQ(n_clades, n - 2);
}

TEST(DeepTrees, MoveAssigningASubtreeOverItsAncestor) {
  TreeNode tree = caterpillar(5);
  TreeNode& inner_node = *tree.left;
  // The source is owned by the target itself, so the subtree must be taken out before the target's
  // old children are freed. What remains is the four-leaf caterpillar that was tree.left.
  tree = std::move(inner_node);
  EXPECT_EQ(write_newick(tree), "(((L0:0.500,L1:0.500):0.500,L2:0.500):0.500,L3:0.500)");
}

}  // namespace
}  // namespace vesk
