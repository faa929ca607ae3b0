/*
 * Checks the text the library writes for each error variant, for doubles, and for model, alphabet,
 * event and log-level names. Parameterised suites pair an input with its expected variant name or
 * text. Each PrintTo gives googletest a readable form of a case for failure output, and each name
 * generator gives every instantiated case a distinct test name.
 */
#include "base/analysis_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/double_text.hpp"
#include "base/infinity.hpp"
#include "case_printing.hpp"
#include "lib/analysis_event.hpp"

namespace vesk {
namespace {

// One error, with the variant name and the full message it must produce.
struct MessageCase {
  AnalysisError error;
  std::string_view name;
  std::string_view message;
};

// Prints the name and the quoted message, so a failing case shows which text was expected.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name << ' ' << testing_support::quoted(c.message); }

// Negating this flips only the sign bit; the cases below expect NaN of either sign to print as
// plain NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ErrorMessage : public testing::TestWithParam<MessageCase> {};

// The output string starts with a prefix, so the check also proves that write_error_message
// appends to what is there instead of replacing it.
TEST_P(ErrorMessage, NameAndTemplate) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(error_variant_name(c.error), c.name);
  std::string out = "prefix|";
  write_error_message(c.error, out);
  EXPECT_EQ(out, "prefix|" + std::string(c.message));
}

// The cases cover edge values: the largest uint64 printed in full, quotes and a line break copied
// into the message unescaped, an empty identifier, signed zero kept as -0, and infinities printed
// as inf and -inf.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, ErrorMessage,
    testing::Values(
        MessageCase{EmptyMsa{}, "EmptyMsa", "Input MSA is empty"},
        MessageCase{EmptySequence{}, "EmptySequence", "Sequences must not be empty"},
        MessageCase{SequenceLengthMismatch{"s2", 10, 8}, "SequenceLengthMismatch",
                    "All sequences must have the same length. Expected 10, got 8 for 's2'"},
        MessageCase{SequenceLengthMismatch{"big", 18446744073709551615u, 0}, "SequenceLengthMismatch",
                    "All sequences must have the same length. Expected 18446744073709551615, got 0 for 'big'"},
        MessageCase{DuplicateIdentifier{"a'b"}, "DuplicateIdentifier", "Duplicate sequence identifier: 'a'b'"},
        MessageCase{DuplicateIdentifier{""}, "DuplicateIdentifier", "Duplicate sequence identifier: ''"},
        MessageCase{DuplicateIdentifier{"line\nbreak"}, "DuplicateIdentifier",
                    "Duplicate sequence identifier: 'line\nbreak'"},
        MessageCase{IncompatibleModel{SubstitutionModel::Poisson, Alphabet::DNA}, "IncompatibleModel",
                    "Substitution model Poisson is incompatible with DNA alphabet"},
        MessageCase{IncompatibleModel{SubstitutionModel::Kimura2P, Alphabet::Protein}, "IncompatibleModel",
                    "Substitution model Kimura2P is incompatible with Protein alphabet"},
        MessageCase{InvalidGammaShape{0.0}, "InvalidGammaShape",
                    "Gamma shape parameter must be a finite positive number, got 0"},
        MessageCase{InvalidGammaShape{-0.0}, "InvalidGammaShape",
                    "Gamma shape parameter must be a finite positive number, got -0"},
        MessageCase{InvalidGammaShape{kNaN}, "InvalidGammaShape",
                    "Gamma shape parameter must be a finite positive number, got NaN"},
        MessageCase{InvalidGammaShape{-kNaN}, "InvalidGammaShape",
                    "Gamma shape parameter must be a finite positive number, got NaN"},
        MessageCase{InvalidGammaShape{kInfinity}, "InvalidGammaShape",
                    "Gamma shape parameter must be a finite positive number, got inf"},
        MessageCase{InvalidGammaShape{-2.5}, "InvalidGammaShape",
                    "Gamma shape parameter must be a finite positive number, got -2.5"},
        MessageCase{InvalidPInvar{1.0}, "InvalidPInvar",
                    "Proportion of invariant sites must be a finite number in [0, 1), got 1"},
        MessageCase{InvalidPInvar{-0.1}, "InvalidPInvar",
                    "Proportion of invariant sites must be a finite number in [0, 1), got -0.1"},
        MessageCase{InvalidPInvar{-kInfinity}, "InvalidPInvar",
                    "Proportion of invariant sites must be a finite number in [0, 1), got -inf"},
        MessageCase{AlgorithmFailure{"bootstrap channel closed unexpectedly"}, "AlgorithmFailure",
                    "Vesk algorithm failure: bootstrap channel closed unexpectedly"},
        MessageCase{RngError{"OS Error: 5"}, "RngError", "RNG error: OS Error: 5"},
        MessageCase{ParseError{"bad"}, "ParseError", "FASTA parse error: bad"}),
    // The variant's name is shared by several cases; the position tells them apart.
    [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.index); });

// A double and the exact text write_shortest_double must produce for it.
struct DoubleCase {
  double value;
  std::string text;
};

void PrintTo(const DoubleCase& c, std::ostream* os) { *os << testing_support::shortest(c.value); }

class ShortestDouble : public testing::TestWithParam<DoubleCase> {};

// The expected texts are positional and never use an exponent, so 1e21 comes out as a 1 followed
// by 21 zeros, and 1e-7 as six zeros after the point before the 1.
TEST_P(ShortestDouble, PositionalShortestRoundTrip) {
  std::string out;
  write_shortest_double(GetParam().value, out);
  EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShortestDouble,
    testing::Values(DoubleCase{1.0, "1"}, DoubleCase{2.5, "2.5"}, DoubleCase{-3.0, "-3"},
                    DoubleCase{0.1 + 0.2, "0.30000000000000004"}, DoubleCase{1e21, "1000000000000000000000"},
                    DoubleCase{1e-7, "0.0000001"}, DoubleCase{0.0, "0"}, DoubleCase{-0.0, "-0"},
                    DoubleCase{kInfinity, "inf"}, DoubleCase{-kInfinity, "-inf"}, DoubleCase{kNaN, "NaN"},
                    DoubleCase{-kNaN, "NaN"}, DoubleCase{123456.789, "123456.789"},
                    // Not exactly representable: the shortest digits, then zeros.
                    DoubleCase{1e23, "100000000000000000000000"}, DoubleCase{-1e300, "-1" + std::string(300, '0')},
                    DoubleCase{1.5e-5, "0.000015"}, DoubleCase{12.0, "12"}, DoubleCase{0.5, "0.5"}),
    [](const auto& info) { return testing_support::value_name(info.param.value); });

// The smallest subnormal has the shortest round-trip digits 5e-324, so the positional text puts
// 323 zeros between the point and the 5. The largest finite value, about 1.7976931348623157e308,
// is its 17 digits followed by 292 zeros.
TEST(ShortestDoubleExtremes, SmallestSubnormalAndLargestFinite) {
  std::string tiny;
  write_shortest_double(std::numeric_limits<double>::denorm_min(), tiny);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");

  std::string huge;
  write_shortest_double(-std::numeric_limits<double>::max(), huge);
  EXPECT_EQ(huge, "-17976931348623157" + std::string(292, '0'));  // 309 digits, no point, no exponent
}

TEST(Names, ModelsAlphabetsAndEvents) {
  const char* models[] = {"PDiff", "JukesCantor", "Kimura2P", "TajimaNei", "Tamura", "Poisson", "KimuraProtein"};
  // Casting 0 to 6 relies on the enumerators of SubstitutionModel being declared in the order of
  // the names above.
  for (int k = 0; k < 7; ++k) {
    std::string out;
    write_model_name(static_cast<SubstitutionModel>(k), out);
    EXPECT_EQ(out, models[k]);
  }
  // Both names go into one string with a comma between them, which also checks that each write
  // appends.
  std::string alphabets;
  write_alphabet_name(Alphabet::DNA, alphabets);
  alphabets += ',';
  write_alphabet_name(Alphabet::Protein, alphabets);
  EXPECT_EQ(alphabets, "DNA,Protein");

  // One value of each event alternative, with arbitrary fields; the names array below must stay in
  // the same order.
  const AnalysisEvent events[] = {MsaValidated{3, 4},    AlphabetDetected{Alphabet::DNA},
                                  ComputingDistances{},  RunningVesk{},
                                  BootstrapStarted{1},   BootstrapProgress{1, 1},
                                  AnnotatingBootstrap{}, Log{LogLevel::Warning, "w"}};
  const char* names[] = {"MsaValidated",     "AlphabetDetected",  "ComputingDistances",  "RunningVesk",
                         "BootstrapStarted", "BootstrapProgress", "AnnotatingBootstrap", "Log"};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(event_variant_name(events[k]), names[k]);
  EXPECT_EQ(log_level_name(LogLevel::Warning), "Warning");
  EXPECT_EQ(log_level_name(LogLevel::Info), "Info");
}

}  // namespace
}  // namespace vesk
