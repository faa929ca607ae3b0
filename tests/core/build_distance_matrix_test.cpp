#include "distance_matrix/build_distance_matrix.hpp"

#include <gtest/gtest.h>

#include "base/parallel_for.hpp"
#include "base/worker_pool.hpp"
#include "distance_matrix/pair_distance.hpp"
#include "distance_testing.hpp"

namespace vesk {
namespace {

DistanceMatrix build_on_pool(std::uint64_t threads, DistanceInstance instance, const Msa& msa,
                             const RateVariation& rates) {
  Result<WorkerPool> pool = build_thread_pool(threads);
  if (!pool) ADD_FAILURE() << pool.error();
  return run_in_pool(*pool, [&] { return build_distance_matrix(instance, msa, rates); });
}

// The matrix as pair_distance gives it, pair by pair in condensed order.
std::vector<double> pairwise_values(DistanceInstance instance, const Msa& msa, const RateVariation& rates) {
  std::vector<double> values;
  for (std::uint64_t i = 1; i < msa.n_sequences; ++i) {
    for (std::uint64_t j = 0; j < i; ++j) values.push_back(pair_distance(instance, msa, rates, i, j).distance);
  }
  return values;
}

struct SmallMatrixCase {
  const char* name;
  DistanceInstance instance;
  std::vector<std::string> rows;
  std::vector<double> condensed;          // (1,0) (2,0) (2,1) (3,0) ...
  std::vector<std::vector<double>> full;  // what both expansions give
};

const SmallMatrixCase kSmallMatrices[] = {
    {"one_sequence", DistanceInstance::JukesCantor, {"ACGT"}, {}, {{0.0}}},
    {"two_sequences", DistanceInstance::PDiffDna, {"ACGT", "ACGA"}, {0.25}, {{0.0, 0.25}, {0.25, 0.0}}},
    // Distances 1/8 apart make every position tell which pair it holds.
    {"four_sequences_in_condensed_order",
     DistanceInstance::PDiffDna,
     {"AAAAAAAA", "CAAAAAAA", "CCCAAAAA", "CCCCCCCA"},
     {1 / 8.0, 3 / 8.0, 2 / 8.0, 7 / 8.0, 6 / 8.0, 4 / 8.0},
     {{0.0, 1 / 8.0, 3 / 8.0, 7 / 8.0},
      {1 / 8.0, 0.0, 2 / 8.0, 6 / 8.0},
      {3 / 8.0, 2 / 8.0, 0.0, 4 / 8.0},
      {7 / 8.0, 6 / 8.0, 4 / 8.0, 0.0}}},
    // s0 and s1 are identical (-0.0 under JukesCantor), s2 differs from both
    // everywhere (+inf): both reach both halves of the full matrix.
    {"infinity_and_negative_zero_reach_both_halves",
     DistanceInstance::JukesCantor,
     {"ACGT", "ACGT", "CATG"},
     {-0.0, kInfinity, kInfinity},
     {{0.0, -0.0, kInfinity}, {-0.0, 0.0, kInfinity}, {kInfinity, kInfinity, 0.0}}},
};

void PrintTo(const SmallMatrixCase& c, std::ostream* os) { *os << c.name; }

class SmallMatrix : public testing::TestWithParam<SmallMatrixCase> {};

TEST_P(SmallMatrix, CondensedValuesAndBothExpansions) {
  const SmallMatrixCase& c = GetParam();
  const Msa msa = make_msa(c.rows, Alphabet::DNA);
  const DistanceMatrix matrix = build_distance_matrix(c.instance, msa, {});
  EXPECT_EQ(matrix.names, msa.identifiers);
  EXPECT_TRUE(same_bits(matrix.values, c.condensed));
  for (std::uint64_t i = 0; i < matrix.size(); ++i) {
    for (std::uint64_t j = 0; j < matrix.size(); ++j) {
      EXPECT_TRUE(same_bits(matrix.get(i, j), c.full[i][j])) << "get(" << i << ", " << j << ")";
    }
  }
  const FullDistanceMatrix copied = to_full_matrix(matrix);
  const FullDistanceMatrix moved = into_full_matrix(matrix);
  for (const FullDistanceMatrix* full : {&copied, &moved}) {
    EXPECT_EQ(full->names, msa.identifiers);
    ASSERT_EQ(full->matrix.size(), c.full.size());
    for (std::size_t i = 0; i < c.full.size(); ++i) EXPECT_TRUE(same_bits(full->matrix[i], c.full[i])) << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(BuildDistanceMatrix, SmallMatrix, testing::ValuesIn(kSmallMatrices),
                         [](const auto& info) { return std::string(info.param.name); });

struct BuildCase {
  const char* name;
  DistanceInstance instance;
  std::uint64_t n_rows;
  std::uint64_t n_sites;
  RateVariation rates;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class BuildMatchesPairs : public testing::TestWithParam<BuildCase> {};

// Every pool size, and a call off any pool, give the values of pair_distance
// bit for bit: each pair is computed on its own and stored at its position.
TEST_P(BuildMatchesPairs, AtEveryPoolSize) {
  const BuildCase& c = GetParam();
  const Alphabet alphabet = instance_alphabet(c.instance);
  const Msa msa = make_msa(random_rows(c.n_rows, c.n_sites, alphabet, 7), alphabet);
  const std::vector<double> expected = pairwise_values(c.instance, msa, c.rates);
  EXPECT_TRUE(same_bits(build_distance_matrix(c.instance, msa, c.rates).values, expected)) << "off pool";
  for (const std::uint64_t threads : {1u, 2u, 8u}) {
    const DistanceMatrix matrix = build_on_pool(threads, c.instance, msa, c.rates);
    EXPECT_EQ(matrix.names, msa.identifiers);
    EXPECT_TRUE(same_bits(matrix.values, expected)) << threads << " threads";
  }
}

const RateVariation kRates{0.5, 0.1};

INSTANTIATE_TEST_SUITE_P(Instances, BuildMatchesPairs,
                         testing::Values(BuildCase{"pdiff_dna", DistanceInstance::PDiffDna, 41, 1000, {}},
                                         BuildCase{"jukes_cantor", DistanceInstance::JukesCantor, 41, 1000, kRates},
                                         BuildCase{"kimura2p", DistanceInstance::Kimura2P, 41, 1000, kRates},
                                         BuildCase{"tajima_nei", DistanceInstance::TajimaNei, 41, 1000, kRates},
                                         BuildCase{"tamura", DistanceInstance::Tamura, 41, 1000, kRates},
                                         BuildCase{"pdiff_protein", DistanceInstance::PDiffProtein, 41, 1000, {}},
                                         BuildCase{"poisson", DistanceInstance::Poisson, 41, 1000, kRates},
                                         BuildCase{"kimura_protein", DistanceInstance::KimuraProtein, 41, 1000, kRates},
                                         // Rows too short to be worth packing, and rows of one site.
                                         BuildCase{"short_rows", DistanceInstance::Kimura2P, 23, 5, {}},
                                         BuildCase{"one_site", DistanceInstance::Poisson, 9, 1, {}},
                                         // More rows than one block holds.
                                         BuildCase{"many_rows", DistanceInstance::JukesCantor, 300, 70, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A matrix of over 8 MiB has its pages faulted in over the pool before the
// fill; short rows take the unpacked path, longer ones the packed one. The
// call off any pool faults nothing in and gives the same bits.
TEST(BuildDistanceMatrix, LargeMatrixFaultedInOverThePool) {
  for (const std::uint64_t sites : {5u, 64u}) {
    const Msa msa = make_msa(random_rows(1500, sites, Alphabet::DNA, 11), Alphabet::DNA);
    const std::vector<double> expected = build_distance_matrix(DistanceInstance::JukesCantor, msa, kRates).values;
    ASSERT_EQ(expected.size(), condensed_size(1500));
    for (const std::uint64_t threads : {2u, 8u}) {
      EXPECT_TRUE(same_bits(build_on_pool(threads, DistanceInstance::JukesCantor, msa, kRates).values, expected))
          << sites << " sites, " << threads << " threads";
    }
  }
}

TEST(BuildDistanceMatrix, NestedInsideAParallelLoop) {
  const Msa msa = make_msa(random_rows(60, 700, Alphabet::DNA, 3), Alphabet::DNA);
  const std::vector<double> expected = pairwise_values(DistanceInstance::Tamura, msa, kRates);
  Result<WorkerPool> pool = build_thread_pool(4);
  ASSERT_TRUE(pool.ok());
  std::vector<DistanceMatrix> replicates(9);
  run_in_pool(*pool, [&] {
    parallel_for(replicates.size(), [&](std::uint64_t r) {
      replicates[r] = build_distance_matrix(DistanceInstance::Tamura, msa, kRates);
    });
  });
  for (const DistanceMatrix& matrix : replicates) EXPECT_TRUE(same_bits(matrix.values, expected));
}

TEST(BuildDistanceMatrix, CodeOutsideTheAlphabetStopsOnThePool) {
  Msa msa = make_msa(random_rows(5, 300, Alphabet::Protein, 5), Alphabet::Protein);
  testing::internal::CaptureStderr();
  // Protein codes reach far above the DNA gap code.
  EXPECT_THROW(build_on_pool(2, DistanceInstance::JukesCantor, msa, {}), Panic);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vesk
