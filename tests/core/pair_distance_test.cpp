/*
 * Tests pair_distance for every DistanceInstance by exact bit pattern. Each expected value is
 * either a constant or recomputed here with a fixed order of operations, so same_bits catches any
 * change in rounding. The distance helper turns two row strings into an Msa with the instance's
 * alphabet and returns the distance between rows 0 and 1. PairDistanceValue also checks the rows
 * in swapped order. The suites cover pairs with nothing to compare, identical rows and the sign of
 * their zero, saturation to infinity, closed-form values, gamma shapes from ordinary to extreme,
 * and bad row indices or codes, which must throw Panic while stderr is captured.
 */
#include "distance_matrix/pair_distance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "case_printing.hpp"
#include "distance_matrix/site_counts.hpp"
#include "distance_testing.hpp"

namespace vesk {
namespace {

// -4/3 rounded to a double: the Jukes-Cantor helper and the saturation case multiply by this
// constant, so their expected values match bit for bit.
constexpr double kM43 = -1.3333333333333333;

// All eight instances, looped over by the nothing-compared suite and the symmetry test.
constexpr DistanceInstance kAllInstances[] = {
    DistanceInstance::PDiffDna,  DistanceInstance::JukesCantor,   DistanceInstance::Kimura2P,
    DistanceInstance::TajimaNei, DistanceInstance::Tamura,        DistanceInstance::PDiffProtein,
    DistanceInstance::Poisson,   DistanceInstance::KimuraProtein,
};

// Value-initialised rates. The cases pair it with the log forms: a model with a log form gives
// -0.0 for identical rows under it.
const RateVariation kPlain{};
// Gamma shape 0.7 without invariant sites. A RateVariation is built as {optional shape, invariant
// fraction}, and std::nullopt as the shape means no gamma.
const RateVariation kGamma{0.7, 0.0};
// Shape 0.7 with invariant fraction 0.2. The 0.2 scales each helper below by s = 1 - 0.2 = 0.8.
const RateVariation kGammaInvar{0.7, 0.2};

// Builds a fresh two-row Msa on each call, so swapped arguments mean swapped rows in a new
// alignment.
double distance(DistanceInstance instance, const std::string& a, const std::string& b, const RateVariation& rates) {
  const Msa msa = make_msa({a, b}, instance_alphabet(instance));
  return pair_distance(instance, msa, rates, 0, 1).distance;
}

struct DistanceCase {
  std::string name;
  DistanceInstance instance;
  std::string a;
  std::string b;
  RateVariation rates;
  double expected;
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class PairDistanceValue : public testing::TestWithParam<DistanceCase> {};

// Both row orders must give the expected bits exactly, so +0.0 and -0.0 count as different
// results.
TEST_P(PairDistanceValue, BitsAndSymmetry) {
  const DistanceCase& c = GetParam();
  EXPECT_TRUE(same_bits(distance(c.instance, c.a, c.b, c.rates), c.expected));
  EXPECT_TRUE(same_bits(distance(c.instance, c.b, c.a, c.rates), c.expected));
}

// For each instance under plain and gamma-plus-invariant rates, gives two cases that must be +0.0:
// all-gap rows, and rows whose residues never face each other. That is 8 × 2 × 2 = 32 cases. The
// counter tag keeps their names unique.
std::vector<DistanceCase> nothing_compared_cases() {
  std::vector<DistanceCase> cases;
  int k = 0;
  for (const DistanceInstance instance : kAllInstances) {
    for (const RateVariation& rates : {kPlain, kGammaInvar}) {
      const std::string tag = std::to_string(k++);
      cases.push_back({"all_gaps_" + tag, instance, "----", "----", rates, 0.0});
      cases.push_back({"gap_against_residue_" + tag, instance, "--AC", "GT--", rates, 0.0});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(NothingCompared, PairDistanceValue, testing::ValuesIn(nothing_compared_cases()),
                         [](const auto& info) { return info.param.name; });

// ln 1 is +0 and the coefficients are negative: the log forms give -0.0 for
// rows without a difference; the gamma forms and the shortcut models +0.0.
INSTANTIATE_TEST_SUITE_P(
    NoDifference, PairDistanceValue,
    testing::Values(DistanceCase{"pdiff_dna", DistanceInstance::PDiffDna, "ACGTN", "ACGTN", kPlain, 0.0},
                    DistanceCase{"jukes_cantor", DistanceInstance::JukesCantor, "ACGTN", "ACGTN", kPlain, -0.0},
                    DistanceCase{"jukes_cantor_gamma", DistanceInstance::JukesCantor, "ACGTN", "ACGTN", kGamma, 0.0},
                    DistanceCase{"kimura2p", DistanceInstance::Kimura2P, "ACGTN", "ACGTN", kPlain, -0.0},
                    DistanceCase{"kimura2p_gamma", DistanceInstance::Kimura2P, "ACGTN", "ACGTN", kGamma, 0.0},
                    DistanceCase{"tamura_no_gc", DistanceInstance::Tamura, "AAAA", "AAAA", kPlain, 0.0},
                    DistanceCase{"tamura_gamma", DistanceInstance::Tamura, "ACGTN", "ACGTN", kGammaInvar, 0.0},
                    DistanceCase{"tajima_nei", DistanceInstance::TajimaNei, "ACGTN", "ACGTN", kPlain, 0.0},
                    DistanceCase{"tajima_nei_invar", DistanceInstance::TajimaNei, "ACGTN", "ACGTN",
                                 RateVariation{std::nullopt, 0.5}, 0.0},
                    DistanceCase{"pdiff_protein", DistanceInstance::PDiffProtein, "ARNDX", "ARNDX", kPlain, 0.0},
                    DistanceCase{"poisson", DistanceInstance::Poisson, "ARNDX", "ARNDX", kPlain, -0.0},
                    DistanceCase{"poisson_gamma", DistanceInstance::Poisson, "ARNDX", "ARNDX", kGamma, 0.0},
                    DistanceCase{"kimura_protein", DistanceInstance::KimuraProtein, "ARNDX", "ARNDX", kPlain, -0.0},
                    DistanceCase{"kimura_protein_gamma", DistanceInstance::KimuraProtein, "ARNDX", "ARNDX", kGamma,
                                 0.0}),
    [](const auto& info) { return info.param.name; });

// A case saturates to infinity when the argument w of the log or power is not positive. Example:
// "ACGT" against "CGTT" differs at 3 of 4 sites, and 0.75 × -4/3 + 1 is exactly 0. With invariant
// fraction 0.5, "AAAAA" against "CCAAA" gives 0.4 / 0.5 = 0.8 and w below 0. Without invariant
// sites w = 0.4 × -4/3 + 1 stays positive and the distance is finite. For the protein pair with 17
// of 20 differences, w = -0.2 × 0.85² + 0.15 = 0.0055 is still positive.
INSTANTIATE_TEST_SUITE_P(
    Saturated, PairDistanceValue,
    testing::Values(
        // 0.75 * -4/3 rounds to exactly -1.0, so w is 0 and not positive.
        DistanceCase{"jukes_cantor_at_three_quarters", DistanceInstance::JukesCantor, "ACGT", "CGTT", kPlain,
                     kInfinity},
        DistanceCase{"jukes_cantor_beyond", DistanceInstance::JukesCantor, "ACGT", "CATG", kGamma, kInfinity},
        DistanceCase{"jukes_cantor_invar_doubles", DistanceInstance::JukesCantor, "AAAAA", "CCAAA",
                     RateVariation{std::nullopt, 0.5}, kInfinity},
        DistanceCase{"jukes_cantor_without_invar", DistanceInstance::JukesCantor, "AAAAA", "CCAAA", kPlain,
                     1.0 * (std::log((0.4 * kM43) + 1.0) * -0.75)},
        DistanceCase{"poisson_all_differ", DistanceInstance::Poisson, "AR", "RA", kPlain, kInfinity},
        DistanceCase{"poisson_invar_reaches_one", DistanceInstance::Poisson, "AR", "AA",
                     RateVariation{std::nullopt, 0.5}, kInfinity},
        DistanceCase{"kimura_protein_all_differ", DistanceInstance::KimuraProtein, "ARND", "RNDA", kPlain, kInfinity},
        DistanceCase{"kimura_protein_beyond_root", DistanceInstance::KimuraProtein, "ARNDCQEGHI", "RNDCQEGHII", kPlain,
                     kInfinity},
        DistanceCase{"kimura_protein_below_root", DistanceInstance::KimuraProtein, "AAAAAAAAAAAAAAAAAAAA",
                     "AAARRRRRRRRRRRRRRRRR", kPlain, 1.0 * -std::log(((-0.2 * 0.85) * 0.85) + (1.0 - 0.85))},
        DistanceCase{"kimura2p_two_transitions", DistanceInstance::Kimura2P, "ACGT", "GCAT", kPlain, kInfinity},
        DistanceCase{"tamura_no_gc_one_transversion", DistanceInstance::Tamura, "AAAT", "AATT", kPlain, kInfinity},
        DistanceCase{"tajima_nei_swapped", DistanceInstance::TajimaNei, "AC", "CA", kPlain, kInfinity}),
    [](const auto& info) { return info.param.name; });

// One value per model and form, written out in the order and grouping the
// models are defined in: any regrouping shows in the last bits.
// DNA rows: L 10, D 3, P 2 (A-G, C-T), Q 1 (C-A), GC 9, states A6 C4 G5 T5.
const std::string kDnaA = "ACGTACGTAC";
const std::string kDnaB = "GCGTATGTAA";
// Protein rows: L 10, D 3.
const std::string kProtA = "ARNDCQEGHI";
// Differs from kProtA in the first, ninth and tenth columns only, giving 3 differences in 10.
const std::string kProtB = "WRNDCQEGKL";

// The gamma form with shape fixed at 0.7: (w^(-1/0.7) - 1) × k × alpha. The caller passes k ×
// alpha already multiplied, in the order the model groups it.
double gamma_term(double w, double k_times_alpha) { return (std::pow(w, (-1.0) / 0.7) - 1.0) * k_times_alpha; }

// p = 0.3 / 0.8 = 0.375, so w = 0.375 × -4/3 + 1 = 0.5. The result is scaled back by s.
double jukes_cantor(bool gamma) {
  const double s = 0.8;
  const double w = (((3.0 / 10.0) / s) * kM43) + 1.0;
  return s * (gamma ? gamma_term(w, 0.75 * 0.7) : std::log(w) * -0.75);
}

// Transversion fraction Q = 0.1 / 0.8 = 0.125 and transition fraction P = 0.25, so w1 = 0.75 and
// w2 = 1 - 0.5 - 0.125 = 0.375. The two terms are added as t1 + t2.
double kimura2p(bool gamma) {
  const double s = 0.8;
  const double q = (1.0 / 10.0) / s;
  const double w1 = 1.0 - (q + q);
  const double p = (2.0 / 10.0) / s;
  const double w2 = (1.0 - (p + p)) - q;
  const double t2 = gamma ? gamma_term(w2, 0.7 * 0.5) : std::log(w2) * -0.5;
  const double t1 = gamma ? gamma_term(w1, 0.7 * 0.25) : std::log(w1) * -0.25;
  return s * (t1 + t2);
}

// theta is the G+C share of both rows, 9 / 20 = 0.45, so c = 2 × 0.45 × 0.55 = 0.495. The
// transition fraction is divided by c before it enters w2.
double tamura(bool gamma) {
  const double s = 0.8;
  const double theta = 9.0 / (10.0 + 10.0);
  const double c = (theta + theta) * (1.0 - theta);
  const double q = (1.0 / 10.0) / s;
  const double w1 = 1.0 - (q + q);
  const double p = ((2.0 / 10.0) / s) / c;
  const double w2 = (1.0 - p) - q;
  const double t2 = gamma ? gamma_term(w2, 0.7 * c) : std::log(w2) * -c;
  const double t1 = gamma ? gamma_term(w1, 0.7 * ((1.0 - c) * 0.5)) : std::log(w1) * ((1.0 - c) * -0.5);
  return s * (t1 + t2);
}

// g0..g3 are the frequencies of the four bases over both rows: 6, 4, 5 and 5 of 20. h adds x² / (2
// g_i g_j) for each pair of differing bases the rows contain, each seen once in 10 columns. b uses
// the raw p, while w uses p / s.
double tajima_nei(bool gamma) {
  const double s = 0.8;
  const double p = 3.0 / 10.0;
  const double g0 = 6.0 / (10.0 * 2.0), g1 = 4.0 / (10.0 * 2.0), g2 = 5.0 / (10.0 * 2.0), g3 = 5.0 / (10.0 * 2.0);
  const double x = 1.0 / 10.0;
  double h = 0.0;
  h = h + ((x * x) / ((g0 + g0) * g1));  // (0,1)
  h = h + ((x * x) / ((g0 + g0) * g2));  // (0,2)
  h = h + ((x * x) / ((g1 + g1) * g3));  // (1,3)
  const double squares = (((g0 * g0) + (g1 * g1)) + (g2 * g2)) + (g3 * g3) + (0.0 * 0.0);
  const double b = (((p * p) / h) + (1.0 - squares)) * 0.5;
  const double w = 1.0 - ((p / s) / b);
  return s * (gamma ? gamma_term(w, b * 0.7) : std::log(w) * -b);
}

// w = 1 - 0.375 = 0.625.
double poisson(bool gamma) {
  const double s = 0.8;
  const double w = 1.0 - ((3.0 / 10.0) / s);
  return s * (gamma ? gamma_term(w, 0.7) : -std::log(w));
}

// w = -0.2 × 0.375² + 0.625 = 0.596875.
double kimura_protein(bool gamma) {
  const double s = 0.8;
  const double p = (3.0 / 10.0) / s;
  const double w = ((-0.2 * p) * p) + (1.0 - p);
  return s * (gamma ? gamma_term(w, 0.7) : -std::log(w));
}

// Invariant fraction 0.2 without gamma, so the log cases share s = 0.8 with the gamma cases.
const RateVariation kInvar{std::nullopt, 0.2};

// p-distance stays 3/10 under any rates. Each log case uses kInvar and each gamma case
// kGammaInvar, so every helper's s = 0.8 and alpha = 0.7 match the rates passed.
INSTANTIATE_TEST_SUITE_P(
    Formulas, PairDistanceValue,
    testing::Values(
        DistanceCase{"pdiff_ignores_rates", DistanceInstance::PDiffDna, kDnaA, kDnaB, kGammaInvar, 3.0 / 10.0},
        DistanceCase{"pdiff_protein", DistanceInstance::PDiffProtein, kProtA, kProtB, kGammaInvar, 3.0 / 10.0},
        DistanceCase{"jukes_cantor_log", DistanceInstance::JukesCantor, kDnaA, kDnaB, kInvar, jukes_cantor(false)},
        DistanceCase{"jukes_cantor_gamma", DistanceInstance::JukesCantor, kDnaA, kDnaB, kGammaInvar,
                     jukes_cantor(true)},
        DistanceCase{"kimura2p_log", DistanceInstance::Kimura2P, kDnaA, kDnaB, kInvar, kimura2p(false)},
        DistanceCase{"kimura2p_gamma", DistanceInstance::Kimura2P, kDnaA, kDnaB, kGammaInvar, kimura2p(true)},
        DistanceCase{"tamura_log", DistanceInstance::Tamura, kDnaA, kDnaB, kInvar, tamura(false)},
        DistanceCase{"tamura_gamma", DistanceInstance::Tamura, kDnaA, kDnaB, kGammaInvar, tamura(true)},
        DistanceCase{"tajima_nei_log", DistanceInstance::TajimaNei, kDnaA, kDnaB, kInvar, tajima_nei(false)},
        DistanceCase{"tajima_nei_gamma", DistanceInstance::TajimaNei, kDnaA, kDnaB, kGammaInvar, tajima_nei(true)},
        DistanceCase{"poisson_log", DistanceInstance::Poisson, kProtA, kProtB, kInvar, poisson(false)},
        DistanceCase{"poisson_gamma", DistanceInstance::Poisson, kProtA, kProtB, kGammaInvar, poisson(true)},
        DistanceCase{"kimura_protein_log", DistanceInstance::KimuraProtein, kProtA, kProtB, kInvar,
                     kimura_protein(false)},
        DistanceCase{"kimura_protein_gamma", DistanceInstance::KimuraProtein, kProtA, kProtB, kGammaInvar,
                     kimura_protein(true)}),
    [](const auto& info) { return info.param.name; });

// Pairs for the gamma shape tables, each with the distances the direct form
// (w^e - 1.0) * (k * alpha) gives at kOrdinaryShapes: a short pair without
// invariant sites and a gapped one with p_invar 0.2 per model. The gapped DNA
// rows hold less G+C than A+T; at one half Tamura would equal Kimura2P.
constexpr double kOrdinaryShapes[] = {0.5, 1.0, 4.0, 1e3, 1e6};

// A pair and its invariant fraction, with one expected distance per entry of kOrdinaryShapes, in
// the same order.
struct GammaCase {
  const char* name;
  DistanceInstance instance;
  std::string a;
  std::string b;
  double p_invar;
  double at_ordinary_shapes[std::size(kOrdinaryShapes)];
};

void PrintTo(const GammaCase& c, std::ostream* os) { *os << c.name; }

// Thirty columns each, with the single gap of each row in a different column, so the gap columns
// drop out of the comparison.
const std::string kGappedDnaA = "ACGTTGCAAATTNACGT-ACAATCATGTAA";
const std::string kGappedDnaB = "ACGCTGTAAATTAACGTTACAATC-TGTGA";
const std::string kGappedProtA = "MKTAYIAKQR-QISFVKSHFSRQLEERLGL";
const std::string kGappedProtB = "MKTAHIAKQRQQISFVRSH-SRELEDRLGV";

// Expected values are hexadecimal float literals, so each is one exact double for same_bits to
// compare against.
const GammaCase kGammaCases[] = {
    {"jukes_cantor_short",
     DistanceInstance::JukesCantor,
     kDnaA,
     kDnaB,
     0.0,
     {0x1.5555555555552p-1, 0x1.ffffffffffffep-2, 0x1.a27744d0b78c4p-2, 0x1.886a0f71b0ff8p-2, 0x1.88506e0bf7fp-2}},
    {"kimura2p_short",
     DistanceInstance::Kimura2P,
     kDnaA,
     kDnaB,
     0.0,
     {0x1.a4p-1, 0x1.2p-1, 0x1.be3e8d69aff14p-2, 0x1.9c253fbf64408p-2, 0x1.9c0427f9aeacp-2}},
    {"tamura_short",
     DistanceInstance::Tamura,
     kDnaA,
     kDnaB,
     0.0,
     {0x1.a8cff7fcf60d4p-1, 0x1.21e3ada9b34b3p-1, 0x1.bfda4490755fep-2, 0x1.9d483ce0ced8fp-2, 0x1.9d26b5af648f1p-2}},
    {"tajima_nei_short",
     DistanceInstance::TajimaNei,
     kDnaA,
     kDnaB,
     0.0,
     {0x1.0be0b3673cfa2p+0, 0x1.5018552a13435p-1, 0x1.e95992f4dafe4p-2, 0x1.bb2ffc21f2c24p-2, 0x1.bb039d5c2b7p-2}},
    {"jukes_cantor_gapped_invar",
     DistanceInstance::JukesCantor,
     kGappedDnaA,
     kGappedDnaB,
     0.2,
     {0x1.bbffffffffffdp-3, 0x1.7fffffffffffcp-3, 0x1.59c5bae8c9ce7p-3, 0x1.4e3295153184p-3, 0x1.4e26f63fa2cp-3}},
    {"kimura2p_gapped_invar",
     DistanceInstance::Kimura2P,
     kGappedDnaA,
     kGappedDnaB,
     0.2,
     {0x1.f31df86d547adp-3, 0x1.9c853f6df99c7p-3, 0x1.688b6a114b3c7p-3, 0x1.595102f9d87p-3, 0x1.5941d8472c4p-3}},
    {"tamura_gapped_invar",
     DistanceInstance::Tamura,
     kGappedDnaA,
     kGappedDnaB,
     0.2,
     {0x1.09821642a3681p-2, 0x1.ac6aa80eed08cp-3, 0x1.70918d41323cp-3, 0x1.5f4ebd81e2aap-3, 0x1.5f3d9d2d4a004p-3}},
    {"tajima_nei_gapped_invar",
     DistanceInstance::TajimaNei,
     kGappedDnaA,
     kGappedDnaB,
     0.2,
     {0x1.53467ed38e3b4p-2, 0x1.f49720a60e752p-3, 0x1.94b30412c192cp-3, 0x1.7a3d3d7a2b886p-3, 0x1.7a2344177e346p-3}},
    {"poisson_short",
     DistanceInstance::Poisson,
     kProtA,
     kProtB,
     0.0,
     {0x1.0a72f0539782ap-1, 0x1.b6db6db6db6dcp-2, 0x1.7e038f62ee44p-2, 0x1.6d4cdf81db8ap-2, 0x1.6d3c36928cfp-2}},
    {"kimura_protein_short",
     DistanceInstance::KimuraProtein,
     kProtA,
     kProtB,
     0.0,
     {0x1.26640fa18fcdep-1, 0x1.dd775dd775dd8p-2, 0x1.9b45dd09a55bp-2, 0x1.87fc6d4d3e36p-2, 0x1.87e93e94597p-2}},
    {"poisson_gapped_invar",
     DistanceInstance::Poisson,
     kGappedProtA,
     kGappedProtB,
     0.2,
     {0x1.0d3976bfe8307p-2, 0x1.d6cdfa1d6cdfap-3, 0x1.ab30d81cabep-3, 0x1.9de59f2efc1p-3, 0x1.9dd840f7f78p-3}},
    {"kimura_protein_gapped_invar",
     DistanceInstance::KimuraProtein,
     kGappedProtA,
     kGappedProtB,
     0.2,
     {0x1.1efb5e2e04d47p-2, 0x1.f236c5877048dp-3, 0x1.c1c29951dcdp-3, 0x1.b30e75922ecp-3, 0x1.b2ffb08dd38p-3}},
};

class GammaShape : public testing::TestWithParam<GammaCase> {};

TEST_P(GammaShape, OrdinaryShapesKeepTheirBits) {
  const GammaCase& c = GetParam();
  for (std::size_t k = 0; k < std::size(kOrdinaryShapes); ++k) {
    // Builds the rates from the shape at this index and the case's own invariant fraction.
    const RateVariation rates{kOrdinaryShapes[k], c.p_invar};
    EXPECT_TRUE(same_bits(distance(c.instance, c.a, c.b, rates), c.at_ordinary_shapes[k]))
        << "gamma shape " << testing_support::shortest(kOrdinaryShapes[k]);
  }
}

// The gamma term exceeds the log term by the factor expm1(y) / y with
// y = -ln(w) / alpha, which lies between 1 and 1 + y for y up to 1; every w
// of these pairs is above 1/e, so the distance lies between its value
// without gamma and that value times 1 + 1/alpha, give or take the last
// bits. Cancellation in w^e - 1.0 pushes it out of that band from about 1e9
// on, and to 0 by 1e17.
TEST_P(GammaShape, LargeShapesStayJustAboveTheDistanceWithoutGamma) {
  const GammaCase& c = GetParam();
  // Reference value: the same pair and invariant fraction with no gamma shape, that is the log
  // form.
  const double plain = distance(c.instance, c.a, c.b, RateVariation{std::nullopt, c.p_invar});
  for (const double alpha : {1e6, 1e9, 1e11, 1e13, 1e15, 1e17, 1e300, std::numeric_limits<double>::max()}) {
    const double d = distance(c.instance, c.a, c.b, RateVariation{alpha, c.p_invar});
    // The allowed excess is plain / alpha plus four ulps' worth of plain. At 1e6 that is about
    // plain × 1e-6. At DBL_MAX, 1/alpha is negligible and only the four-epsilon slack is left.
    const double band = plain * (1.0 / alpha + 4.0 * std::numeric_limits<double>::epsilon());
    EXPECT_GE(d, plain) << "gamma shape " << testing_support::shortest(alpha);
    EXPECT_LE(d - plain, band) << "gamma shape " << testing_support::shortest(alpha);
    // As at every shape, a pair without difference gives +0.0.
    EXPECT_TRUE(same_bits(distance(c.instance, c.a, c.a, RateVariation{alpha, c.p_invar}), 0.0))
        << "gamma shape " << testing_support::shortest(alpha);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, GammaShape, testing::ValuesIn(kGammaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PairDistance, Kimura2PSingleTransversionValue) {
  const double d = distance(DistanceInstance::Kimura2P, "ACGT", "ACGA", kPlain);
  EXPECT_NEAR(d, -0.25 * std::log(0.5) - 0.5 * std::log(0.75), 1e-15);
  EXPECT_NEAR(d, 0.3171, 1e-4);
}

// Runs over all 36 ordered index pairs of six random rows, including each row with itself. The
// result must keep i and j as passed rather than reordered, and both directions must give the same
// bits.
TEST(PairDistance, SwappedRowsGiveTheSameBitsAndKeepTheOrderPassed) {
  for (const DistanceInstance instance : kAllInstances) {
    const Alphabet alphabet = instance_alphabet(instance);
    const Msa msa = make_msa(random_rows(6, 257, alphabet, 11), alphabet);
    for (const RateVariation& rates : {kPlain, kGammaInvar}) {
      for (std::uint64_t i = 0; i < 6; ++i) {
        for (std::uint64_t j = 0; j < 6; ++j) {
          const PairDistance forward = pair_distance(instance, msa, rates, i, j);
          const PairDistance backward = pair_distance(instance, msa, rates, j, i);
          EXPECT_EQ(forward.i, i);
          EXPECT_EQ(forward.j, j);
          EXPECT_TRUE(same_bits(forward.distance, backward.distance)) << i << "," << j;
        }
      }
    }
  }
}

// A pair of row indices and the text the Panic message must contain.
struct RowCheckCase {
  std::uint64_t i;
  std::uint64_t j;
  const char* named;
};

void PrintTo(const RowCheckCase& c, std::ostream* os) { *os << "rows " << c.i << " and " << c.j; }

class PairDistanceRows : public testing::TestWithParam<RowCheckCase> {};

// The alignment has two rows, so only indices 0 and 1 are valid. In {5, 9} both are bad, and the
// message must name the first. The trailing space in each expected text keeps "row 2" from
// matching inside a longer number.
TEST_P(PairDistanceRows, OutOfRangeStopsNamingTheFirstBadRow) {
  const Msa msa = make_msa({"ACGT", "ACGA"}, Alphabet::DNA);
  // Captures the panic's output to stderr. The capture ends after the try block whichever path
  // runs, and the captured text is discarded.
  testing::internal::CaptureStderr();
  try {
    (void)pair_distance(DistanceInstance::JukesCantor, msa, kPlain, GetParam().i, GetParam().j);
    // Reached only when pair_distance returns instead of throwing.
    ADD_FAILURE() << "no stop";
  } catch (const Panic& stop) {
    EXPECT_NE(stop.message().find(GetParam().named), std::string::npos) << stop.message();
  }
  testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(Rows, PairDistanceRows,
                         testing::Values(RowCheckCase{2, 0, "row 2 "}, RowCheckCase{0, 7, "row 7 "},
                                         RowCheckCase{5, 9, "row 5 "}),
                         [](const auto& info) {
                           // Builds names such as rows_2_and_0 from the two indices.
                           std::string name = "rows_";
                           name += std::to_string(info.param.i);
                           name += "_and_";
                           name += std::to_string(info.param.j);
                           return name;
                         });

TEST(PairDistance, CodeOutsideTheAlphabetStops) {
  // Builds the rows straight from codes, without make_msa. The second row holds 9, and
  // pair_distance must stop on it rather than read past its tables.
  Msa msa;
  ASSERT_TRUE(append_row(msa, "a", {0, 1}).ok());
  ASSERT_TRUE(append_row(msa, "b", {0, 9}).ok());
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)pair_distance(DistanceInstance::TajimaNei, msa, kPlain, 0, 1), Panic);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vesk
