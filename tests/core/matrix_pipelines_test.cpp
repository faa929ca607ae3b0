/*
 * Tests the pipelines that turn a coded alignment into a full square distance matrix or into one
 * mean distance, and the mean_distance function beneath them. The tests cover a single sequence,
 * an infinite distance, bit-identical results at one, two and eight threads, and that no worker
 * thread outlives a call. They also check that when no thread can start, both pipelines return the
 * operating system's error text as their error instead of a result.
 */
#include "lib/matrix_pipelines.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "distance_testing.hpp"
#include "test_seams.hpp"
#include "thread_testing.hpp"

namespace vesk {
namespace {

// The condensed values, the count of names that sets the matrix size, and the mean expected to the
// bit.
struct MeanCase {
  const char* name;
  std::vector<double> values;
  std::uint64_t n_names;
  double expected;
};

void PrintTo(const MeanCase& c, std::ostream* os) { *os << c.name; }

class MeanDistance : public testing::TestWithParam<MeanCase> {};

TEST_P(MeanDistance, InCondensedOrder) {
  DistanceMatrix matrix;
  matrix.values = GetParam().values;
  // Only the count of names matters here, so they are left empty.
  matrix.names.resize(GetParam().n_names);
  EXPECT_TRUE(same_bits(mean_distance(matrix), GetParam().expected));
}

// With one name there are no pairs, and the mean is 0.0 rather than 0/0. For "sevenths", (1 + 2 +
// 4) / 3 = 7/3 is 2.3333333333333335. Three -0.0 values must average to -0.0, which a sum started
// at +0.0 would lose, since 0.0 + -0.0 is +0.0.
INSTANTIATE_TEST_SUITE_P(Values, MeanDistance,
                         testing::Values(MeanCase{"one_sequence", {}, 1, 0.0},
                                         MeanCase{"two_sequences", {0.125}, 2, 0.125},
                                         MeanCase{"sevenths", {1.0, 2.0, 4.0}, 3, 2.3333333333333335},
                                         MeanCase{"negative_zeros", {-0.0, -0.0, -0.0}, 3, -0.0},
                                         MeanCase{"infinite", {kInfinity}, 2, kInfinity},
                                         // Added one at a time from the left, 1e16 + 1 rounds back to 1e16
                                         // twice; an exact or compensated sum would give 2/6.
                                         MeanCase{"left_to_right", {1e16, 1.0, 1.0, -1e16, 0.0, 0.0}, 4, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// One sequence gives a 1 by 1 matrix holding 0.0 and a mean of 0.0, even when two threads are
// asked for.
TEST(RunDistanceMatrix, OneSequence) {
  Result<FullDistanceMatrix> full =
      run_distance_matrix(DistanceInstance::PDiffDna, make_msa({"ACGT"}, Alphabet::DNA), 2, {});
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->names, (std::vector<std::string>{"s0"}));
  ASSERT_EQ(full->matrix.size(), 1u);
  EXPECT_TRUE(same_bits(full->matrix[0], {0.0}));
  Result<double> mean = run_average_distance(DistanceInstance::PDiffDna, make_msa({"ACGT"}, Alphabet::DNA), 2, {});
  ASSERT_TRUE(mean.ok());
  EXPECT_TRUE(same_bits(*mean, 0.0));
}

// "AR" and "RA" differ at every site, so the one Poisson distance, and therefore the mean, is
// infinite.
TEST(RunDistanceMatrix, TwoSequencesInfiniteMean) {
  Result<double> mean =
      run_average_distance(DistanceInstance::Poisson, make_msa({"AR", "RA"}, Alphabet::Protein), 1, {});
  ASSERT_TRUE(mean.ok());
  EXPECT_EQ(*mean, kInfinity);
}

TEST(RunDistanceMatrix, SameBitsAtEveryThreadCount) {
  const std::vector<std::string> rows = random_rows(50, 900, Alphabet::DNA, 21);
  // Rate variation is switched on, so the comparison also covers the gamma and invariant-site
  // paths.
  const RateVariation rates{1.5, 0.05};
  // The single-threaded run is the reference that every other thread count is held to.
  Result<FullDistanceMatrix> reference =
      run_distance_matrix(DistanceInstance::TajimaNei, make_msa(rows, Alphabet::DNA), 1, rates);
  Result<double> reference_mean =
      run_average_distance(DistanceInstance::TajimaNei, make_msa(rows, Alphabet::DNA), 1, rates);
  ASSERT_TRUE(reference.ok() && reference_mean.ok());
  // Each row and the mean must match the reference bit for bit, so splitting the work across
  // threads must not change any result.
  for (const std::uint64_t threads : {2u, 8u}) {
    Result<FullDistanceMatrix> full =
        run_distance_matrix(DistanceInstance::TajimaNei, make_msa(rows, Alphabet::DNA), threads, rates);
    ASSERT_TRUE(full.ok());
    ASSERT_EQ(full->matrix.size(), reference->matrix.size());
    for (std::size_t r = 0; r < full->matrix.size(); ++r) {
      EXPECT_TRUE(same_bits(full->matrix[r], reference->matrix[r])) << threads << " threads, row " << r;
    }
    Result<double> mean =
        run_average_distance(DistanceInstance::TajimaNei, make_msa(rows, Alphabet::DNA), threads, rates);
    ASSERT_TRUE(mean.ok());
    EXPECT_TRUE(same_bits(*mean, *reference_mean)) << threads << " threads";
  }
}

// Both pipelines return only once their pool's threads have ended.
TEST(RunDistanceMatrix, LeavesNoThreadBehind) {
  // The thread count is taken before any pool exists; after each call it must be back at that
  // count.
  const std::size_t threads_before = testing_threads::baseline_thread_count();
  // A Result is used as a bool here, true when it holds a value.
  ASSERT_TRUE(run_distance_matrix(DistanceInstance::PDiffDna, make_msa({"AC", "AG", "CG"}, Alphabet::DNA), 3, {}));
  EXPECT_EQ(testing_threads::thread_count(), threads_before);
  ASSERT_TRUE(run_average_distance(DistanceInstance::PDiffDna, make_msa({"AC", "AG", "CG"}, Alphabet::DNA), 3, {}));
  EXPECT_EQ(testing_threads::thread_count(), threads_before);
}

using testing_threads::refuse_every_thread;

TEST(RunDistanceMatrix, PoolThatCannotStartGivesItsText) {
  // While the hook is in scope, every thread start is refused, so neither pipeline can build its
  // pool.
  const testing_support::ScopedThreadStartHook hook(&refuse_every_thread);
  Result<FullDistanceMatrix> full =
      run_distance_matrix(DistanceInstance::PDiffDna, make_msa({"AC", "AG"}, Alphabet::DNA), 3, {});
  Result<double> mean = run_average_distance(DistanceInstance::PDiffDna, make_msa({"AC", "AG"}, Alphabet::DNA), 3, {});
  ASSERT_FALSE(full.ok());
  // The failure comes back as the OS error text in the Result, not as a thrown exception.
  EXPECT_EQ(full.error(), "Resource temporarily unavailable (os error 11)");
  ASSERT_FALSE(mean.ok());
  EXPECT_EQ(mean.error(), "Resource temporarily unavailable (os error 11)");
}

}  // namespace
}  // namespace vesk
