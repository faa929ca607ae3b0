/*
 * Tests the bootstrap resampler: the raw generator, the column draws bounded by the number of
 * sites, the resampled alignment, and the seed source. Known lists pin the draws for fixed seeds.
 * A replacement seed source installed through ScopedSeedSource makes a resample repeat those lists
 * or fail on demand.
 */
#include "msa/bootstrap_resample.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "test_seams.hpp"

namespace vesk {
namespace {

using testing_support::ScopedSeedSource;

TEST(Wyrand, FirstOutputFromSeedZero) { EXPECT_EQ(detail::Wyrand(0).next(), 0x111CB3A78F59A58Eull); }

struct ColumnCase {
  std::uint64_t seed;
  std::uint64_t m;
  std::vector<std::uint64_t> columns;
};

void PrintTo(const ColumnCase& c, std::ostream* os) { *os << "seed " << c.seed << ", " << c.m << " columns"; }

class Columns : public testing::TestWithParam<ColumnCase> {};

// Each list holds m column indices, drawn in order from that seed.
TEST_P(Columns, KnownLists) { EXPECT_EQ(detail::draw_columns(GetParam().seed, GetParam().m), GetParam().columns); }

INSTANTIATE_TEST_SUITE_P(KnownValues, Columns,
                         testing::Values(ColumnCase{0, 10, {0, 8, 3, 4, 4, 5, 8, 1, 9, 6}}, ColumnCase{0, 3, {0, 2, 1}},
                                         ColumnCase{1, 10, {8, 3, 5, 0, 0, 8, 7, 0, 4, 2}}, ColumnCase{7, 1, {0}}),
                         [](const auto& info) {
                           std::string name = "seed";
                           name += std::to_string(info.param.seed);
                           name += "_m";
                           name += std::to_string(info.param.m);
                           return name;
                         });

TEST(Wyrand, RejectionNearHalfTheRange) {
  // m = 2^63 + 1 rejects almost half of all outputs: from seed 42 the first
  // three positions are accepted at once and the fourth after four redraws.
  const std::uint64_t m = (1ull << 63) + 1;
  detail::Wyrand bounded(42);
  // A second generator from the same seed replays the raw outputs, so the number of outputs each
  // bounded draw used can be counted.
  detail::Wyrand raw(42);
  std::vector<int> outputs_used;
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t position = bounded.below(m);
    int used = 0;
    for (;;) {
      ++used;
      const detail::Uint128 product = static_cast<detail::Uint128>(raw.next()) * m;
      // The rejection bound (0 - m) % m is 2^64 mod m. With m = 2^63 + 1, 0 - m wraps to 2^63 - 1,
      // which is less than m, so every low half under 2^63 - 1 is redrawn; an accepted draw takes
      // the high half of the product.
      if (static_cast<std::uint64_t>(product) >= (0 - m) % m) {
        EXPECT_EQ(position, static_cast<std::uint64_t>(product >> 64));
        break;
      }
    }
    outputs_used.push_back(used);
  }
  EXPECT_EQ(outputs_used, (std::vector<int>{1, 1, 1, 5}));
}

TEST(Wyrand, PowerOfTwoNeverRejects) {
  detail::Wyrand bounded(123);
  detail::Wyrand raw(123);
  // For 16 the bound 2^64 mod 16 is 0, so no output is redrawn, and the high half of x * 16 is
  // just the top four bits, x >> 60.
  for (int k = 0; k < 1000; ++k) EXPECT_EQ(bounded.below(16), raw.next() >> 60);
}

// Read by fixed_seed at call time, so a test sets it before resampling.
std::uint64_t g_fixed_seed = 0;
Result<std::uint64_t, int> fixed_seed() { return g_fixed_seed; }
Result<std::uint64_t, int> failing_seed() { return fail(EIO); }

Msa sample_msa() {
  Msa msa;
  EXPECT_TRUE(push_sequence<DnaCodes>(msa, "a", "ACGTACGTAC").ok());
  EXPECT_TRUE(push_sequence<DnaCodes>(msa, "b", "----NNNNTT").ok());
  EXPECT_TRUE(push_sequence<DnaCodes>(msa, "c", "GGGGCCCCAA").ok());
  return msa;
}

TEST(Resample, RowsTakeTheDrawnColumns) {
  g_fixed_seed = 0;
  const ScopedSeedSource seed(&fixed_seed);
  const Msa source = sample_msa();
  const auto replicate = bootstrap_resample(source);
  ASSERT_TRUE(replicate.ok());
  EXPECT_EQ(replicate->identifiers, source.identifiers);
  EXPECT_EQ(replicate->n_sequences, 3u);
  EXPECT_EQ(replicate->n_sites, 10u);
  // This is the same list as draw_columns(0, 10) above, so the resampler draws its columns from
  // the seed with m equal to the site count.
  const std::vector<std::uint64_t> columns = {0, 8, 3, 4, 4, 5, 8, 1, 9, 6};
  for (std::size_t j = 0; j < 3; ++j) {
    for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(replicate->sequences[j][k], source.sequences[j][columns[k]]);
  }
}

TEST(Resample, SingleSiteReplicateEqualsSource) {
  Msa source;
  ASSERT_TRUE(push_sequence<ProteinCodes>(source, "x", "W").ok());
  ASSERT_TRUE(push_sequence<ProteinCodes>(source, "y", "-").ok());
  for (int k = 0; k < 5; ++k) {
    // With one site every draw must be column 0, so whatever seed the OS gives, the replicate
    // equals the source.
    const auto replicate = bootstrap_resample(source);  // real OS seeds
    ASSERT_TRUE(replicate.ok());
    EXPECT_EQ(replicate->sequences, source.sequences);
  }
}

TEST(Resample, SeedFailureText) {
  const ScopedSeedSource seed(&failing_seed);
  const auto replicate = bootstrap_resample(sample_msa());
  ASSERT_FALSE(replicate.ok());
  // The failing source's errno value is formatted into the RNG error text as a number.
  EXPECT_EQ(replicate.error(), "RNG error: OS Error: 5");
}

TEST(Resample, OsSeedsDiffer) {
  const auto first = detail::os_seed();
  const auto second = detail::os_seed();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace vesk
