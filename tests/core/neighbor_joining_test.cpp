#include "vesk/neighbor_joining.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "base/infinity.hpp"
#include "distance_matrix/build_distance_matrix.hpp"
#include "simulated_alignment.hpp"
#include "tree_testing.hpp"
#include "vesk/newick.hpp"

namespace vesk {
namespace {

using testing_support::tree_difference;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

DistanceMatrix matrix_of(std::vector<std::string> names, std::vector<double> values) {
  return DistanceMatrix{std::move(values), std::move(names)};
}

// The joining loop written the plain way: every slot, every candidate, one
// at a time, straight from the matrix. The fast search must agree with it to
// the bit.
TreeNode plain_neighbor_joining(DistanceMatrix matrix) {
  const std::uint64_t n = matrix.size();
  std::vector<std::unique_ptr<TreeNode>> slots;
  for (std::uint64_t i = 0; i < n; ++i) slots.push_back(std::make_unique<TreeNode>(TreeNode::leaf(matrix.names[i], i)));
  if (n == 1) return std::move(*slots[0]);
  std::vector<double> row_sums(n, 0.0);
  for (std::uint64_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (std::uint64_t k = 0; k < n; ++k) {
      if (k != j) sum += matrix.get(j, k);
    }
    row_sums[j] = sum;
  }
  std::vector<bool> active(n, true);
  std::uint64_t next_id = n;
  for (std::uint64_t join = 0; join + 2 < n; ++join) {
    std::uint64_t m = 0;
    for (bool a : active) m += a ? 1 : 0;
    const double big_m = static_cast<double>(m);
    bool found = false;
    double best_q = 0.0;
    std::uint64_t bi = 0, bj = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!active[i]) continue;
      for (std::uint64_t j = 0; j < i; ++j) {
        if (!active[j]) continue;
        const double q = ((big_m - 2.0) * matrix.get(i, j) - row_sums[i]) - row_sums[j];
        if (!found || !(q >= best_q)) {
          found = true;
          best_q = q;
          bi = i;
          bj = j;
        }
      }
    }
    const double d = matrix.get(bi, bj);
    const double l = d * 0.5 + (row_sums[bi] - row_sums[bj]) / ((big_m - 2.0) + (big_m - 2.0));
    const double li = l > 0.0 ? l : 0.0;
    const double lj = (d - li) > 0.0 ? (d - li) : 0.0;
    auto from_i = std::move(slots[bi]);
    auto from_j = std::move(slots[bj]);
    from_i->branch_length = li;
    from_j->branch_length = lj;
    slots[bi] = std::make_unique<TreeNode>(TreeNode::join(std::move(from_i), std::move(from_j), next_id++, 0.0));
    const double dij = matrix.get(bi, bj);
    row_sums[bi] = row_sums[bi] - dij;
    for (std::uint64_t k = 0; k < n; ++k) {
      if (!active[k] || k == bi || k == bj) continue;
      const double dik = matrix.get(bi, k);
      const double djk = matrix.get(bj, k);
      const double u = ((dik + djk) - dij) * 0.5;
      row_sums[bi] = (row_sums[bi] - dik) + u;
      row_sums[k] = ((row_sums[k] - dik) - djk) + u;
      matrix.set(bi, k, u);
    }
    row_sums[bj] = 0.0;
    active[bj] = false;
  }
  std::uint64_t a = n, b = n;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (!active[k]) continue;
    (a == n ? a : b) = k;
  }
  const double h = matrix.get(a, b) * 0.5;
  auto from_a = std::move(slots[a]);
  auto from_b = std::move(slots[b]);
  from_a->branch_length = h;
  from_b->branch_length = h;
  return TreeNode::join(std::move(from_a), std::move(from_b), next_id, 0.0);
}

// What one node of a small tree must hold; a field left empty is not
// checked. The node is found by its path from the root, "l" and "r" for
// the left and right child.
struct NodeCheck {
  const char* path;
  std::optional<std::uint64_t> id;
  std::optional<NodeLabel> label;
  std::optional<std::optional<double>> branch_length;  // an empty inner value: no branch length
  std::optional<bool> leaf;
};

struct SmallCase {
  const char* name;
  std::vector<std::string> names;
  std::vector<double> values;
  const char* error;   // the failure expected, or null for a tree
  const char* newick;  // the tree's text when it is checked, else null
  std::vector<NodeCheck> nodes;
};

void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

class SmallMatrices : public testing::TestWithParam<SmallCase> {};

TEST_P(SmallMatrices, GiveTheirTree) {
  const SmallCase& c = GetParam();
  Result<TreeNode> tree = neighbor_joining(matrix_of(c.names, c.values));
  if (c.error != nullptr) {
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), c.error);
    return;
  }
  ASSERT_TRUE(tree);
  if (c.newick != nullptr) {
    ASSERT_EQ(write_newick(*tree), c.newick);
  }
  for (const NodeCheck& check : c.nodes) {
    const TreeNode* node = &*tree;
    for (const char* step = check.path; *step != '\0'; ++step) {
      ASSERT_FALSE(node->is_leaf()) << check.path;
      node = *step == 'l' ? node->left.get() : node->right.get();
    }
    if (check.leaf) {
      EXPECT_EQ(node->is_leaf(), *check.leaf) << check.path;
    }
    if (check.branch_length) {
      EXPECT_EQ(node->branch_length, *check.branch_length) << check.path;
    }
    if (check.id) {
      EXPECT_EQ(node->id, *check.id) << check.path;
    }
    if (check.label) {
      EXPECT_EQ(node->label, *check.label) << check.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NeighborJoining, SmallMatrices,
                         testing::ValuesIn(std::vector<SmallCase>{
                             {"EmptyMatrixIsAnError", {}, {}, "Empty distance matrix", nullptr, {}},
                             {"OneNameIsALoneLeaf",
                              {"A"},
                              {},
                              nullptr,
                              nullptr,
                              {{"", 0u, NodeLabel::name("A"), std::optional<double>{}, true}}},
                             {"TwoNamesSplitTheirDistance",
                              {"A", "B"},
                              {3.0},
                              nullptr,
                              nullptr,
                              {{"", 2u, NodeLabel::empty(), {}, {}},
                               {"l", {}, NodeLabel::name("A"), std::optional<double>{1.5}, {}},
                               {"r", {}, NodeLabel::name("B"), std::optional<double>{1.5}, {}}}},
                             // d(X,Y) = 2, d(X,Z) = 4, d(Y,Z) = 6: all three Q are -12, so (Y, X) wins.
                             {"ThreeNamesEndToEnd",
                              {"X", "Y", "Z"},
                              {2.0, 4.0, 6.0},
                              nullptr,
                              "((Y:2.000,X:0.000):2.000,Z:2.000)",
                              {{"", 4u, {}, std::optional<double>{0.0}, {}},
                               {"l", 3u, {}, {}, {}},
                               {"ll", 1u, {}, {}, {}},
                               {"lr", 0u, {}, {}, {}},
                               {"r", 2u, {}, {}, {}}}},
                         }),
                         [](const testing::TestParamInfo<SmallCase>& info) { return std::string(info.param.name); });

struct JoinCase {
  const char* name;
  std::vector<double> values;  // condensed, over names A, B, C, ...
  const char* newick;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JoinCases : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinCases, GiveTheTree) {
  const JoinCase& c = GetParam();
  std::vector<std::string> names;
  std::uint64_t n = 0;
  while (condensed_size(n) < c.values.size()) ++n;
  for (std::uint64_t k = 0; k < n; ++k) names.push_back(std::string(1, static_cast<char>('A' + k)));
  Result<TreeNode> tree = neighbor_joining(matrix_of(names, c.values));
  ASSERT_TRUE(tree);
  EXPECT_EQ(write_newick(*tree), c.newick);
}

INSTANTIATE_TEST_SUITE_P(
    NeighborJoining, JoinCases,
    testing::ValuesIn(std::vector<JoinCase>{
        // Row sums 1, 11, 10: all Q are -11, (B, A) is first. L = 0.5 + 10 / 2
        // = 5.5 goes to B, and A's d - L = -4.5 clamps to 0.
        {"NegativeRemainderClamps", {1.0, 0.0, 10.0}, "((B:5.500,A:0.000):2.250,C:2.250)"},
        // Row sums 10, 2, 8: all Q are -10. L = 1 + (2 - 10) / 2 = -3 clamps to
        // 0 for B, and A gets the whole distance 2.
        {"NegativeLengthClamps", {2.0, 8.0, 0.0}, "((B:0.000,A:2.000):1.500,C:1.500)"},
        // The NaN distance makes every row sum but A's NaN, so every Q is NaN:
        // the last pair visited, (C, B), is chosen; NaN L and d - L clamp to 0.
        {"AllNaNTakesTheLastPair", {1.0, 1.0, kNaN}, "(A:NaN,(C:0.000,B:0.000):NaN)"},
        // d(A, B) infinite: Q(B, A) = inf - inf is NaN, so the next candidate,
        // (C, A) at -inf, displaces it and the equal (C, B) does not. L = -inf
        // clamps to 0, and the update makes the last distance infinite.
        {"CandidateAfterNaNReplacesIt", {kInfinity, 1.0, 1.0}, "(B:inf,(C:0.000,A:1.000):inf)"},
        // d(B, C) infinite: only the last pair's Q is NaN, so it is chosen with
        // d = inf; L is NaN and clamps to 0, B gets d - 0 = inf.
        {"InfiniteChosenDistance", {1.0, 1.0, kInfinity}, "(A:-inf,(C:0.000,B:inf):-inf)"},
        // (At the root the smaller index goes left: A before the new node.)
        // The root's halves are not clamped.
        {"NegativeRootSplit", {-1.0}, "(A:-0.500,B:-0.500)"},
        {"NaNRootSplit", {kNaN}, "(A:NaN,B:NaN)"},
        {"InfiniteRootSplit", {kInfinity}, "(A:inf,B:inf)"},
        {"NegativeZeroRootSplit", {-0.0}, "(A:-0.000,B:-0.000)"},
        // Equal distances: every Q ties at each join and the first pair wins;
        // the second join's pair is (C, new node), so the new node goes right.
        {"AllTiesKeepTheFirstPair", {1, 1, 1, 1, 1, 1}, "((C:0.500,(B:0.500,A:0.500):0.000):0.250,D:0.250)"},
    }),
    [](const testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

// Random matrices meant to stress every rule at once: few distinct values
// (ties), negative values and both zeros, and optionally non-finite values.
struct MatrixKind {
  const char* name;
  double p_nan;
  double p_inf;
  bool integers;  // small integers: many ties
  bool additive;  // tree-like distances with noise
};

void PrintTo(const MatrixKind& kind, std::ostream* os) { *os << kind.name; }

DistanceMatrix random_matrix(std::uint64_t n, const MatrixKind& kind, std::mt19937_64& rng) {
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < n; ++k) names.push_back(testing_support::numbered("s", k));
  std::vector<double> values(condensed_size(n));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> small(-2, 6);
  std::vector<double> position(n);
  for (double& x : position) x = unit(rng) * 10.0;
  for (std::uint64_t i = 1; i < n; ++i) {
    for (std::uint64_t j = 0; j < i; ++j) {
      double v;
      if (kind.additive) {
        v = std::fabs(position[i] - position[j]) + unit(rng) * 0.1;
      } else if (kind.integers) {
        const int pick = small(rng);
        v = pick == -2 ? -0.0 : pick == -1 ? -1.0 : static_cast<double>(pick);
      } else {
        v = unit(rng) * 4.0 - 0.5;
      }
      const double roll = unit(rng);
      if (roll < kind.p_nan) {
        v = kNaN;
      } else if (roll < kind.p_nan + kind.p_inf) {
        v = unit(rng) < 0.8 ? kInfinity : -kInfinity;
      }
      values[condensed_index(i, j)] = v;
    }
  }
  return DistanceMatrix{std::move(values), std::move(names)};
}

const MatrixKind kMatrixKinds[] = {
    {"Ties", 0.0, 0.0, true, false},
    {"Uniform", 0.0, 0.0, false, false},
    {"Additive", 0.0, 0.0, false, true},
    {"RareNaN", 0.002, 0.0, true, false},
    {"RareInfinity", 0.0, 0.002, false, false},
    {"Mixed", 0.01, 0.01, true, false},
    {"ManyNaN", 0.2, 0.05, false, false},
};

struct SearchCase {
  detail::PairSearch search;
  std::string name() const { return std::string(simd_level_name(search.level)) + (search.pruned ? "Pruned" : "Full"); }
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name(); }

std::vector<SearchCase> searches_on_this_machine() {
  std::vector<SearchCase> cases;
  for (const SimdLevel level : available_simd_levels()) {
    cases.push_back({{level, false}});
    cases.push_back({{level, true}});
  }
  return cases;
}

class FastSearchMatchesPlain : public testing::TestWithParam<std::tuple<SearchCase, MatrixKind>> {};

TEST_P(FastSearchMatchesPlain, ToTheBit) {
  const auto& [search, kind] = GetParam();
  std::mt19937_64 rng(20240611);
  const std::uint64_t sizes[] = {3, 4, 5, 6, 7, 8, 9, 10, 13, 17, 24, 33, 50, 64, 97, 150};
  for (std::uint64_t n : sizes) {
    for (int round = 0; round < 6; ++round) {
      DistanceMatrix matrix = random_matrix(n, kind, rng);
      DistanceMatrix copy = matrix;
      TreeNode plain = plain_neighbor_joining(std::move(copy));
      Result<TreeNode> fast = detail::neighbor_joining(std::move(matrix), search.search);
      ASSERT_TRUE(fast);
      const std::string difference = tree_difference(*fast, plain);
      ASSERT_EQ(difference, "") << "n = " << n << ", round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NeighborJoining, FastSearchMatchesPlain,
                         testing::Combine(testing::ValuesIn(searches_on_this_machine()),
                                          testing::ValuesIn(kMatrixKinds)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name() + std::get<1>(info.param).name;
                         });

TEST(NeighborJoining, LargeMatricesMatchPlainOnEverySearchPath) {
  // Large enough for the places to be squeezed, and the rows ordered anew,
  // many times.
  std::mt19937_64 rng(31);
  for (const MatrixKind& kind : {kMatrixKinds[0], kMatrixKinds[2], kMatrixKinds[4]}) {
    const DistanceMatrix matrix = random_matrix(700, kind, rng);
    const TreeNode plain = plain_neighbor_joining(matrix);
    for (const SearchCase& search : searches_on_this_machine()) {
      Result<TreeNode> fast = detail::neighbor_joining(matrix, search.search);
      ASSERT_TRUE(fast);
      EXPECT_EQ(tree_difference(*fast, plain), "") << kind.name << " " << search.name();
    }
  }
}

// Matrices made to catch a wrong pair: exact ties everywhere, zeros,
// values at the edges of the floating-point range, and inputs whose bounds
// cannot tell the pairs apart. Each gives the plain loop's tree on every
// search path, to the bit and as text.
struct HostileCase {
  const char* name;
  std::uint64_t n;
  double (*value)(std::uint64_t i, std::uint64_t j, std::uint64_t n, std::mt19937_64& rng);
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

double unit_of(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

// Path lengths on a binary tree with unit edges whose leaves are laid out
// as a heap: leaf k is node n - 1 + k of a heap of 2n - 1 nodes.
double heap_path(std::uint64_t i, std::uint64_t j, std::uint64_t n) {
  std::uint64_t a = n - 1 + i;
  std::uint64_t b = n - 1 + j;
  double length = 0.0;
  while (a != b) {
    if (a > b) {
      a = (a - 1) / 2;
    } else {
      b = (b - 1) / 2;
    }
    length += 1.0;
  }
  return length;
}

const HostileCase kHostileCases[] = {
    {"IntegerTies", 140, [](auto, auto, auto, std::mt19937_64& rng) { return static_cast<double>(rng() % 4); }},
    {"AllEqual", 90, [](auto, auto, auto, std::mt19937_64&) { return 1.0; }},
    {"AllZero", 70, [](auto, auto, auto, std::mt19937_64&) { return 0.0; }},
    // Ten groups of identical sequences, interleaved: zero within a group.
    {"IdenticalSequences", 100,
     [](std::uint64_t i, std::uint64_t j, auto, std::mt19937_64&) {
       const double a = static_cast<double>(i % 10);
       const double b = static_cast<double>(j % 10);
       return a > b ? a - b : b - a;
     }},
    {"BalancedTreeTies", 128,
     [](std::uint64_t i, std::uint64_t j, std::uint64_t n, std::mt19937_64&) { return heap_path(i, j, n); }},
    {"Caterpillar", 100,
     [](std::uint64_t i, std::uint64_t j, auto, std::mt19937_64&) {
       const double a = static_cast<double>(i);
       const double b = static_cast<double>(j);
       return (a > b ? a - b : b - a) + 2.0;
     }},
    {"SignedZerosAndNegatives", 120,
     [](auto, auto, auto, std::mt19937_64& rng) {
       const double values[] = {-1.0, -0.0, 0.0, 1.0, 2.0};
       return values[rng() % 5];
     }},
    {"Subnormal", 90, [](auto, auto, auto, std::mt19937_64& rng) { return static_cast<double>(rng() % 5) * 5e-324; }},
    {"WideRange", 90,
     [](auto, auto, auto, std::mt19937_64& rng) { return std::pow(10.0, unit_of(rng) * 400.0 - 200.0); }},
    // One sequence far from all others.
    {"OneHugeOutlier", 80,
     [](std::uint64_t i, std::uint64_t j, auto, std::mt19937_64& rng) {
       return (i == 37 || j == 37 ? 1e6 : 0.0) + 0.1 + unit_of(rng);
     }},
    // Beyond the magnitudes the bounds' margins allow.
    {"OneEnormousValue", 80,
     [](std::uint64_t i, std::uint64_t j, auto, std::mt19937_64& rng) {
       return i == 50 && j == 20 ? 1e300 : 0.1 + unit_of(rng);
     }},
    // Row sums cancel to finite values while the updates overflow.
    {"HugeAlternating", 8,
     [](std::uint64_t i, std::uint64_t j, auto, std::mt19937_64&) { return (i + j) % 2 == 0 ? 1.2e308 : -1.2e308; }},
    {"InfinitySprinkled", 80,
     [](auto, auto, auto, std::mt19937_64& rng) { return unit_of(rng) < 0.005 ? kInfinity : 0.1 + unit_of(rng); }},
    {"NaNSprinkled", 80,
     [](auto, auto, auto, std::mt19937_64& rng) { return unit_of(rng) < 0.005 ? kNaN : 0.1 + unit_of(rng); }},
    // Every pair alike: the bounds cannot prune and the search gives up.
    {"StarWithNoise", 300,
     [](std::uint64_t i, std::uint64_t j, auto, std::mt19937_64& rng) {
       return 1.0 + 0.001 * static_cast<double>((i * 7 + j * 13) % 17) + 1e-9 * unit_of(rng);
     }},
    {"ManySqueezes", 400,
     [](std::uint64_t i, std::uint64_t j, auto, std::mt19937_64& rng) {
       const double a = std::sin(static_cast<double>(i)) * 5.0;
       const double b = std::sin(static_cast<double>(j)) * 5.0;
       return (a > b ? a - b : b - a) + 0.05 * unit_of(rng);
     }},
};

class HostileMatrices : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileMatrices, GiveThePlainTreeOnEverySearchPath) {
  const HostileCase& c = GetParam();
  std::mt19937_64 rng(1234);
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < c.n; ++k) names.push_back(testing_support::numbered("s", k));
  std::vector<double> values(condensed_size(c.n));
  for (std::uint64_t i = 1; i < c.n; ++i) {
    for (std::uint64_t j = 0; j < i; ++j) values[condensed_index(i, j)] = c.value(i, j, c.n, rng);
  }
  const DistanceMatrix matrix{std::move(values), std::move(names)};
  const TreeNode plain = plain_neighbor_joining(matrix);
  const std::string plain_text = write_newick(plain);
  for (const SearchCase& search : searches_on_this_machine()) {
    Result<TreeNode> tree = detail::neighbor_joining(matrix, search.search);
    ASSERT_TRUE(tree) << search.name();
    EXPECT_EQ(tree_difference(*tree, plain), "") << search.name();
    EXPECT_EQ(write_newick(*tree), plain_text) << search.name();
  }
  // The bounds themselves, at every join: a bound above a Q that the search
  // happens not to need still shows here.
  EXPECT_NO_THROW((void)detail::neighbor_joining(matrix, {best_simd_level(), true, true}));
}

INSTANTIATE_TEST_SUITE_P(NeighborJoining, HostileMatrices, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Distances as sequences give them: path lengths on a random tree, with
// noise, drawn to a few hundredths so that equal values are common.
DistanceMatrix tree_like_matrix(std::uint64_t n, std::mt19937_64& rng) {
  std::vector<std::vector<std::uint64_t>> clusters(n);
  for (std::uint64_t k = 0; k < n; ++k) clusters[k] = {k};
  std::vector<double> values(condensed_size(n));
  std::vector<double> depth(n, 0.0);
  while (clusters.size() > 1) {
    const std::size_t a = rng() % clusters.size();
    std::size_t b = rng() % (clusters.size() - 1);
    if (b >= a) ++b;
    const double edge_a = 0.01 * static_cast<double>(1 + rng() % 8);
    const double edge_b = 0.01 * static_cast<double>(1 + rng() % 8);
    for (std::uint64_t x : clusters[a]) depth[x] += edge_a;
    for (std::uint64_t y : clusters[b]) depth[y] += edge_b;
    for (std::uint64_t x : clusters[a]) {
      for (std::uint64_t y : clusters[b]) {
        const double noise = 0.01 * static_cast<double>(rng() % 3);
        values[condensed_index(x, y)] = std::round((depth[x] + depth[y] + noise) * 100.0) / 100.0;
      }
    }
    clusters[a].insert(clusters[a].end(), clusters[b].begin(), clusters[b].end());
    clusters[b] = std::move(clusters.back());
    clusters.pop_back();
  }
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < n; ++k) names.push_back(testing_support::numbered("s", k));
  return DistanceMatrix{std::move(values), std::move(names)};
}

TEST(NeighborJoining, OrderedSearchMatchesTheFullScanOverThousandsOfSeeds) {
  const SimdLevel best = best_simd_level();
  for (std::uint64_t seed = 0; seed < 2000; ++seed) {
    std::mt19937_64 rng(seed);
    // Mostly small matrices, every sixteenth up to a few hundred names, and
    // now and then one large enough for the longer prefixes of large inputs.
    const std::uint64_t n = seed % 128 == 127 ? 512 + rng() % 200
                            : seed % 16 == 15 ? 100 + rng() % 200
                                              : 3 + rng() % 60;
    DistanceMatrix matrix;
    switch (seed % 4) {
      case 0:
      case 1:
        matrix = tree_like_matrix(n, rng);
        break;
      case 2:
        matrix = random_matrix(n, kMatrixKinds[0], rng);
        break;
      default:
        matrix = random_matrix(n, kMatrixKinds[seed % 7], rng);
        break;
    }
    Result<TreeNode> full = detail::neighbor_joining(matrix, {best, false});
    // Small ones also check every bound at every join.
    Result<TreeNode> ordered = detail::neighbor_joining(matrix, {best, true, n <= 80});
    ASSERT_TRUE(full && ordered);
    ASSERT_EQ(write_newick(*ordered), write_newick(*full)) << "seed " << seed << ", n = " << n;
    ASSERT_EQ(tree_difference(*ordered, *full), "") << "seed " << seed << ", n = " << n;
  }
}

// The ordered rows are what makes the joining fast: on distances a tree
// shapes they must find the pair of nearly every join, leaving few to the
// full scan. Both prefix lengths, below and above 512 names.
TEST(NeighborJoining, OrderedRowsDecideNearlyEveryJoinOnTreeLikeDistances) {
  auto alignment_distances = [](std::uint64_t n, std::uint64_t seed) {
    bench::SimulationSettings settings;
    settings.rows = n;
    settings.seed = seed;
    return build_distance_matrix(DistanceInstance::JukesCantor, bench::simulate_alignment(settings), RateVariation{});
  };
  auto path_lengths = [](std::uint64_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    return tree_like_matrix(n, rng);
  };
  struct Case {
    const char* name;
    DistanceMatrix matrix;
  };
  const Case cases[] = {
      {"path lengths, 300 names", path_lengths(300, 1)},
      {"path lengths, 600 names", path_lengths(600, 2)},
      {"simulated alignment, 300 names", alignment_distances(300, 3)},
      {"simulated alignment, 600 names", alignment_distances(600, 4)},
  };
  for (const Case& c : cases) {
    detail::JoinCounts counts;
    ASSERT_TRUE(detail::neighbor_joining(c.matrix, {best_simd_level(), true}, counts)) << c.name;
    const std::uint64_t joins = c.matrix.size() - 2;
    EXPECT_EQ(counts.ordered + counts.full_scan, joins) << c.name;
    EXPECT_GE(counts.ordered * 20, joins * 19)
        << c.name << ": " << counts.full_scan << " of " << joins << " joins left to the full scan";
  }
}

TEST(NeighborJoining, EqualMatricesGiveIdenticalTrees) {
  std::mt19937_64 rng(7);
  DistanceMatrix matrix = random_matrix(120, kMatrixKinds[2], rng);
  Result<TreeNode> first = neighbor_joining(matrix);
  Result<TreeNode> second = neighbor_joining(matrix);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(tree_difference(*first, *second), "");
  EXPECT_EQ(first->id, 2 * 120 - 2u);
}

TEST(NeighborJoining, ValuesOfTheWrongLengthStop) {
  EXPECT_THROW((void)neighbor_joining(matrix_of({"A", "B", "C"}, {1.0, 2.0})), Panic);
}

}  // namespace
}  // namespace vesk
