/*
 * Tests the steps that turn named text records into an analysis: detecting the alphabet from the
 * residues, range-checking the rate-variation options, choosing a distance instance for each
 * alphabet and model pair, and encoding the records into a coded alignment. Each parameterised
 * suite pairs a case struct with a PrintTo overload and a name lambda, so test names and failure
 * output show the case's own name rather than raw bytes. Every input goes through records(), which
 * fixes the identifiers that the encoding test expects to come back unchanged.
 */
#include "lib/entry_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "alignment_fixtures.hpp"
#include "base/infinity.hpp"

namespace vesk {
namespace {

using testing_support::same_bits;

// Used by the rate cases; the expected messages print it as "NaN".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds one record per sequence, in order, named "r" plus its index, so {"ACGT", "ACGN"} gives
// records r0 and r1.
SequenceList records(const std::vector<std::string>& sequences) {
  SequenceList list;
  for (std::size_t k = 0; k < sequences.size(); ++k) {
    std::string name = "r";  // appended, not concatenated: g++ 12 misreads the latter
    name += std::to_string(k);
    list.push_back({name, sequences[k]});
  }
  return list;
}

// One row of the alphabet table: a readable name that becomes the test name, the sequences given
// to detect_alphabet, and the alphabet it must report.
struct AlphabetCase {
  const char* name;
  std::vector<std::string> sequences;
  Alphabet expected;
};

// Lets gtest print a failing parameter by its name alone.
void PrintTo(const AlphabetCase& c, std::ostream* os) { *os << c.name; }

class DetectAlphabet : public testing::TestWithParam<AlphabetCase> {};

// Each case is wrapped by records(), so the detector sees the same list type that encode_records
// takes.
TEST_P(DetectAlphabet, FromTheResidues) {
  EXPECT_EQ(detect_alphabet(records(GetParam().sequences)), GetParam().expected);
}

// From the cases: ambiguity letters, U, lower case and the gap all keep DNA, and an alignment of
// only gaps is DNA too. X, a dot, a blank, a digit, non-ASCII bytes or a protein-only letter each
// make it Protein. The last case puts the only such letter in the final record, so detection has
// to look at every record, not just the first.
INSTANTIATE_TEST_SUITE_P(
    Residues, DetectAlphabet,
    testing::Values(AlphabetCase{"ambiguity_letters", {"ACGT", "ACGN"}, Alphabet::DNA},
                    AlphabetCase{"x_is_protein", {"ACGT", "ACGX"}, Alphabet::Protein},
                    AlphabetCase{"lower_case", {"acgt", "bdhkmnrsuvwy"}, Alphabet::DNA},
                    AlphabetCase{"every_dna_byte", {"-ABCDGHKMNRSTUVWY"}, Alphabet::DNA},
                    AlphabetCase{"dot_is_protein", {"AC.T"}, Alphabet::Protein},
                    AlphabetCase{"all_gaps", {"----", "----"}, Alphabet::DNA},
                    AlphabetCase{"protein_letter", {"ACGE"}, Alphabet::Protein},
                    AlphabetCase{"blank", {"AC T"}, Alphabet::Protein},
                    AlphabetCase{"digit", {"AC1T"}, Alphabet::Protein},
                    AlphabetCase{"multi_byte", {"AC\xc3\xa9T"}, Alphabet::Protein},
                    AlphabetCase{"only_in_last_record", {"ACGT", "ACGT", "ACGQ"}, Alphabet::Protein}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty optional means the option was not given; error holds the expected variant name and
// message joined by a space.
struct RateCase {
  const char* name;
  std::optional<double> gamma_shape;
  std::optional<double> p_invar;
  const char* error;  // nullptr when accepted
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class ValidateRates : public testing::TestWithParam<RateCase> {};

TEST_P(ValidateRates, RangeTests) {
  const RateCase& c = GetParam();
  // Both options go through one call, so the order in which they are checked is visible in the
  // result.
  Result<RateVariation, AnalysisError> rates = validate_rate_variation(c.gamma_shape, c.p_invar);
  if (c.error != nullptr) {
    ASSERT_FALSE(rates.ok());
    // Name and message are joined into one string, so a single table entry checks both.
    EXPECT_EQ(std::string(error_variant_name(rates.error())) + " " + error_message(rates.error()), c.error);
    return;
  }
  // On an unexpected refusal, the streamed message shows why it failed.
  ASSERT_TRUE(rates.ok()) << error_message(rates.error());
  EXPECT_EQ(rates->gamma_shape.has_value(), c.gamma_shape.has_value());
  if (c.gamma_shape) {
    // Compared with same_bits rather than ==, so that a value such as -0.0 has to come back
    // exactly as it was given.
    EXPECT_TRUE(same_bits(*rates->gamma_shape, *c.gamma_shape));
  }
  // An absent p_invar must come out as 0.0, while a given -0.0 must come back as -0.0 itself (case
  // p_invar_negative_zero_kept).
  EXPECT_TRUE(same_bits(rates->p_invar, c.p_invar.value_or(0.0)));
}

// Gamma is refused at 0, -0, any negative value, NaN and either infinity. It is accepted at 1e-300
// and at denorm_min, so any positive finite value passes. p_invar is refused at 1, at negatives,
// at NaN and at inf, and accepted at 0, at -0 and at 0.999, so -0 passes the lower bound of [0,
// 1). The last case makes both options invalid and expects only the gamma error, so gamma is
// checked first.
INSTANTIATE_TEST_SUITE_P(
    Values, ValidateRates,
    testing::Values(RateCase{"none", std::nullopt, std::nullopt, nullptr},
                    RateCase{"gamma_zero", 0.0, std::nullopt,
                             "InvalidGammaShape Gamma shape parameter must be a finite positive number, got 0"},
                    RateCase{"gamma_negative_zero", -0.0, std::nullopt,
                             "InvalidGammaShape Gamma shape parameter must be a finite positive number, got -0"},
                    RateCase{"gamma_negative", -1.0, std::nullopt,
                             "InvalidGammaShape Gamma shape parameter must be a finite positive number, got -1"},
                    RateCase{"gamma_nan", kNaN, std::nullopt,
                             "InvalidGammaShape Gamma shape parameter must be a finite positive number, got NaN"},
                    RateCase{"gamma_inf", kInfinity, std::nullopt,
                             "InvalidGammaShape Gamma shape parameter must be a finite positive number, got inf"},
                    RateCase{"gamma_minus_inf", -kInfinity, std::nullopt,
                             "InvalidGammaShape Gamma shape parameter must be a finite positive number, got -inf"},
                    RateCase{"gamma_tiny", 1e-300, std::nullopt, nullptr},
                    RateCase{"gamma_subnormal", std::numeric_limits<double>::denorm_min(), std::nullopt, nullptr},
                    RateCase{"p_invar_one", std::nullopt, 1.0,
                             "InvalidPInvar Proportion of invariant sites must be a finite number in [0, 1), got 1"},
                    RateCase{"p_invar_negative", std::nullopt, -0.5,
                             "InvalidPInvar Proportion of invariant sites must be a finite number in [0, 1), got -0.5"},
                    RateCase{"p_invar_nan", std::nullopt, kNaN,
                             "InvalidPInvar Proportion of invariant sites must be a finite number in [0, 1), got NaN"},
                    RateCase{"p_invar_inf", std::nullopt, kInfinity,
                             "InvalidPInvar Proportion of invariant sites must be a finite number in [0, 1), got inf"},
                    RateCase{"p_invar_zero", std::nullopt, 0.0, nullptr},
                    RateCase{"p_invar_negative_zero_kept", std::nullopt, -0.0, nullptr},
                    RateCase{"p_invar_just_below_one", 2.0, 0.999, nullptr},
                    RateCase{"gamma_tested_first", -1.0, 2.0,
                             "InvalidGammaShape Gamma shape parameter must be a finite positive number, got -1"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty instance means the pair must be refused.
struct PairCase {
  Alphabet alphabet;
  SubstitutionModel model;
  std::optional<DistanceInstance> instance;
};

// PairCase has no name field, so it prints as its alphabet and model.
void PrintTo(const PairCase& c, std::ostream* os) { *os << alphabet_name(c.alphabet) << ", " << model_name(c.model); }

class SelectPipeline : public testing::TestWithParam<PairCase> {};

TEST_P(SelectPipeline, AllowedPairsAndIncompatibleModel) {
  const PairCase& c = GetParam();
  // Every non-empty instance row is also checked to map back to the alphabet it was chosen for.
  Result<DistanceInstance, AnalysisError> selected = select_pipeline(c.alphabet, c.model);
  if (c.instance) {
    ASSERT_TRUE(selected.ok());
    EXPECT_EQ(*selected, *c.instance);
    EXPECT_EQ(instance_alphabet(*selected), c.alphabet);
    return;
  }
  ASSERT_FALSE(selected.ok());
  // The expected text is built from the same name functions, so this checks the wording around the
  // names, not the names themselves.
  EXPECT_EQ(error_message(selected.error()), "Substitution model " + std::string(model_name(c.model)) +
                                                 " is incompatible with " + std::string(alphabet_name(c.alphabet)) +
                                                 " alphabet");
}

using A = Alphabet;
using M = SubstitutionModel;
using I = DistanceInstance;
// All fourteen pairs of the two alphabets and seven models. DNA takes PDiff, JukesCantor,
// Kimura2P, TajimaNei and Tamura; Protein takes PDiff, Poisson and KimuraProtein. PDiff maps to a
// separate instance for each alphabet.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectPipeline,
    testing::Values(PairCase{A::DNA, M::PDiff, I::PDiffDna}, PairCase{A::DNA, M::JukesCantor, I::JukesCantor},
                    PairCase{A::DNA, M::Kimura2P, I::Kimura2P}, PairCase{A::DNA, M::TajimaNei, I::TajimaNei},
                    PairCase{A::DNA, M::Tamura, I::Tamura}, PairCase{A::DNA, M::Poisson, std::nullopt},
                    PairCase{A::DNA, M::KimuraProtein, std::nullopt}, PairCase{A::Protein, M::PDiff, I::PDiffProtein},
                    PairCase{A::Protein, M::JukesCantor, std::nullopt}, PairCase{A::Protein, M::Kimura2P, std::nullopt},
                    PairCase{A::Protein, M::TajimaNei, std::nullopt}, PairCase{A::Protein, M::Tamura, std::nullopt},
                    PairCase{A::Protein, M::Poisson, I::Poisson},
                    PairCase{A::Protein, M::KimuraProtein, I::KimuraProtein}),
    [](const auto& info) {
      // The test name is the alphabet name and model name joined by an underscore.
      std::string name(alphabet_name(info.param.alphabet));
      name += '_';
      name += model_name(info.param.model);
      return name;
    });

// The first part checks encoding under DNA: codes are A=0, C=1, G=2, T and U=3, any other letter 4
// and the gap 5, with lower case coded like upper case.
TEST(EncodeRecords, MovesIdentifiersAndCodesRows) {
  Result<Msa, AnalysisError> msa = encode_records(records({"ACGU-", "acgtn"}), Alphabet::DNA);
  ASSERT_TRUE(msa.ok());
  // Identifiers come through in input order, exactly as records() made them.
  EXPECT_EQ(msa->identifiers, (std::vector<std::string>{"r0", "r1"}));
  EXPECT_EQ(msa->sequences, (std::vector<CodeRow>{{0, 1, 2, 3, 5}, {0, 1, 2, 3, 4}}));
  // n_sequences and n_sites are set from the rows, 2 and 5 here.
  EXPECT_EQ(msa->n_sequences, 2u);
  EXPECT_EQ(msa->n_sites, 5u);
  // Protein letters under a given DNA alphabet are coded, never refused.
  Result<Msa, AnalysisError> forced = encode_records(records({"EFIL"}), Alphabet::DNA);
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(forced->sequences[0], (CodeRow{4, 4, 4, 4}));
  // Under Protein, A=0 and R=1 follow the twenty-letter order, X is the unknown code 20 and the
  // gap is 21.
  Result<Msa, AnalysisError> protein = encode_records(records({"ARX-"}), Alphabet::Protein);
  ASSERT_TRUE(protein.ok());
  EXPECT_EQ(protein->sequences[0], (CodeRow{0, 1, 20, 21}));
}

TEST(EncodeRecords, EncoderTextBecomesAlgorithmFailure) {
  // The third record has 4 residues against 5, so the length check of the coded alignment fails.
  Result<Msa, AnalysisError> msa = encode_records(records({"ACGTA", "ACGTA", "ACGT"}), Alphabet::DNA);
  ASSERT_FALSE(msa.ok());
  EXPECT_EQ(error_variant_name(msa.error()), "AlgorithmFailure");
  // The alignment's own length message comes through unchanged after a fixed prefix, with the
  // variant AlgorithmFailure.
  EXPECT_EQ(error_message(msa.error()),
            "Vesk algorithm failure: All sequences must have the same length. Expected 5, got 4");
}

}  // namespace
}  // namespace vesk
