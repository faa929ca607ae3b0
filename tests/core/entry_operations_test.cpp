/*
 * These tests cover the two entry operations, compute_distance_matrix and
 * compute_average_distance, each taking a DistConfig. They must agree on every error: the empty
 * alignment, then duplicate identifiers, then the rate parameters, then the alphabet and whether
 * the model fits it. A thread pool that cannot start shows up as AlgorithmFailure in both. On
 * success one gives the full named matrix and the other the mean of the pairs.
 */
#include "lib/entry_operations.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

#include "alignment_fixtures.hpp"
#include "test_seams.hpp"
#include "thread_testing.hpp"

namespace vesk {
namespace {

using testing_support::same_bits;

// A nullopt alphabet leaves it to be detected from the rows. Two threads make each call run on a
// pool.
DistConfig config(std::vector<std::pair<std::string, std::string>> rows, SubstitutionModel model,
                  std::optional<Alphabet> alphabet = std::nullopt) {
  DistConfig c;
  for (auto& [name, sequence] : rows) c.msa.push_back({name, sequence});
  c.substitution_model = model;
  c.alphabet = alphabet;
  c.num_threads = 2;
  return c;
}

std::string failure_text(const AnalysisError& error) {
  std::string text = "[";  // appended, not concatenated: g++ 12 misreads the latter
  text += error_variant_name(error);
  text += "] ";
  text += error_message(error);
  return text;
}

TEST(ComputeDistanceMatrix, NamesInInputOrderAndSymmetricRows) {
  Result<FullDistanceMatrix, AnalysisError> full =
      compute_distance_matrix(config({{"x", "ACGT"}, {"y", "ACGA"}, {"z", "ACGT"}}, SubstitutionModel::PDiff));
  ASSERT_TRUE(full.ok()) << failure_text(full.error());
  EXPECT_EQ(full->names, (std::vector<std::string>{"x", "y", "z"}));
  const std::vector<std::vector<double>> expected = {{0.0, 0.25, 0.0}, {0.25, 0.0, 0.25}, {0.0, 0.25, 0.0}};
  EXPECT_EQ(full->matrix, expected);
}

TEST(ComputeAverageDistance, MeanOfThePairs) {
  Result<double, AnalysisError> mean =
      compute_average_distance(config({{"x", "ACGT"}, {"y", "ACGA"}, {"z", "ACGT"}}, SubstitutionModel::PDiff));
  ASSERT_TRUE(mean.ok());
  // The pairs are summed in condensed order from -0.0: (y,x) 0.25, (z,x) 0.0, (z,y) 0.25, which
  // gives 0.5 / 3. Starting from -0.0 is why all pairs at -0.0 give a mean of -0.0 below.
  EXPECT_TRUE(same_bits(*mean, (((-0.0 + 0.25) + 0.0) + 0.25) / 3.0));
  // Identical rows under JukesCantor: every pair is -0.0, and so is the mean.
  Result<double, AnalysisError> zero =
      compute_average_distance(config({{"x", "ACGT"}, {"y", "ACGT"}, {"z", "ACGT"}}, SubstitutionModel::JukesCantor));
  ASSERT_TRUE(zero.ok());
  EXPECT_TRUE(same_bits(*zero, -0.0));
}

struct FailureCase {
  const char* name;
  DistConfig config;
  const char* text;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class EntryFailures : public testing::TestWithParam<FailureCase> {};

// Both operations must check the config in the same order, so each case expects one identical text
// from both.
TEST_P(EntryFailures, BothOperationsGiveTheSameError) {
  Result<FullDistanceMatrix, AnalysisError> full = compute_distance_matrix(GetParam().config);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(failure_text(full.error()), GetParam().text);
  Result<double, AnalysisError> mean = compute_average_distance(GetParam().config);
  ASSERT_FALSE(mean.ok());
  EXPECT_EQ(failure_text(mean.error()), GetParam().text);
}

// It takes the config by value and returns it, so it can wrap a config(...) call inline in a case.
DistConfig with_rates(DistConfig c, std::optional<double> gamma_shape, std::optional<double> p_invar) {
  c.gamma_shape = gamma_shape;
  c.p_invar = p_invar;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, EntryFailures,
    testing::Values(
        FailureCase{"empty", config({}, SubstitutionModel::PDiff), "[EmptyMsa] Input MSA is empty"},
        // Validation comes before the rate parameters.
        FailureCase{"duplicate_before_rates",
                    with_rates(config({{"a", "ACGT"}, {"a", "ACGT"}}, SubstitutionModel::PDiff), 0.0, std::nullopt),
                    "[DuplicateIdentifier] Duplicate sequence identifier: 'a'"},
        // The rate parameters come before the alphabet and the model.
        FailureCase{"rates_before_model",
                    with_rates(config({{"a", "ARND"}}, SubstitutionModel::Kimura2P), std::nullopt, 1.0),
                    "[InvalidPInvar] Proportion of invariant sites must be a finite number in [0, 1), got 1"},
        FailureCase{"poisson_on_given_dna", config({{"a", "ACGT"}}, SubstitutionModel::Poisson, Alphabet::DNA),
                    "[IncompatibleModel] Substitution model Poisson is incompatible with DNA alphabet"},
        FailureCase{"kimura2p_on_detected_protein", config({{"a", "ACGT"}, {"b", "ACGX"}}, SubstitutionModel::Kimura2P),
                    "[IncompatibleModel] Substitution model Kimura2P is incompatible with Protein alphabet"},
        FailureCase{"dot_makes_protein", config({{"a", "AC.T"}}, SubstitutionModel::JukesCantor),
                    "[IncompatibleModel] Substitution model JukesCantor is incompatible with Protein alphabet"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComputeDistanceMatrix, GivenDnaCodesProteinLettersAsCatchAll) {
  // E, F, I and L are all code 4 under the DNA table: the rows match.
  Result<FullDistanceMatrix, AnalysisError> full =
      compute_distance_matrix(config({{"a", "EFIL"}, {"b", "LIFE"}}, SubstitutionModel::PDiff, Alphabet::DNA));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->matrix[0][1], 0.0);
}

using testing_threads::refuse_every_thread;

TEST(EntryOperations, PoolFailureIsAlgorithmFailure) {
  // The hook refuses every thread start until it goes out of scope at the end of the test. The
  // pool therefore fails to build, and the failure must come back as an error, not a Panic.
  const testing_support::ScopedThreadStartHook hook(&refuse_every_thread);
  Result<FullDistanceMatrix, AnalysisError> full =
      compute_distance_matrix(config({{"a", "ACGT"}, {"b", "ACGA"}}, SubstitutionModel::PDiff));
  Result<double, AnalysisError> mean =
      compute_average_distance(config({{"a", "ACGT"}, {"b", "ACGA"}}, SubstitutionModel::PDiff));
  ASSERT_FALSE(full.ok());
  // The OS error text and code come through unchanged in the message.
  EXPECT_EQ(failure_text(full.error()),
            "[AlgorithmFailure] Vesk algorithm failure: Resource temporarily unavailable (os error 11)");
  ASSERT_FALSE(mean.ok());
  EXPECT_EQ(failure_text(mean.error()),
            "[AlgorithmFailure] Vesk algorithm failure: Resource temporarily unavailable (os error 11)");
}

}  // namespace
}  // namespace vesk
