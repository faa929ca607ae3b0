#include "vesk/ordered_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "base/infinity.hpp"
#include "case_printing.hpp"

namespace vesk::detail {
namespace {

// Differences at the edges of what a key can hold: zeros, subnormals, the
// float range's ends, where lower_key switches case, and the double range.
const double kEdgeDifferences[] = {
    0.0,
    -0.0,
    5e-324,
    -5e-324,
    1e-310,
    -1e-310,
    0x1p-99,
    -0x1p-99,
    0x1.0000000000001p-99,
    0x1p-100,
    -0x1p-98,
    FLT_MIN,
    -FLT_MIN,
    1e-30,
    -1e-30,
    1.0,
    -1.0,
    1.0 / 3.0,
    -2.0 / 3,
    12345.678,
    FLT_MAX,
    -FLT_MAX,
    0x1p128,
    -0x1p128,
    0x1.0000000000001p128,
    1e300,
    -1e300,
    DBL_MAX,
    -DBL_MAX,
    kInfinity,
    -kInfinity,
};

class KeyOfDifference : public testing::TestWithParam<double> {};

TEST_P(KeyOfDifference, IsALowerBoundOfEveryRealItMayStandFor) {
  const double t = GetParam();
  const float key = lower_key(t);
  ASSERT_FALSE(std::isnan(key));
  EXPECT_LE(key, FLT_MAX);
  // Never subnormal, so that it bounds from below even where subnormals
  // read as zero.
  EXPECT_TRUE(key == 0.0f || std::isinf(key) || std::fabs(key) >= FLT_MIN) << key;
  // t is the rounded value of a real within 2^-53 of it (relative): the key
  // must lie below t less twice that.
  if (std::isfinite(t)) {
    const double real_low = t - std::fabs(t) * 0x1p-52;
    EXPECT_LE(static_cast<double>(key), real_low) << t;
  } else {
    EXPECT_EQ(key, t > 0 ? FLT_MAX : -std::numeric_limits<float>::infinity());
  }
}

// gtest prints a double to six digits, at which several of these read alike:
// each case is named by its shortest text instead.
INSTANTIATE_TEST_SUITE_P(OrderedRows, KeyOfDifference, testing::ValuesIn(kEdgeDifferences),
                         [](const auto& info) { return testing_support::value_name(info.param); });

TEST(OrderedRows, KeyOrderSortsAsTheKeysAndGoesBack) {
  std::vector<float> keys = {
      -std::numeric_limits<float>::infinity(), -FLT_MAX, -1.0f, -FLT_MIN, -0.0f, 0.0f, FLT_MIN, 1.0f, FLT_MAX,
      std::numeric_limits<float>::infinity()};
  for (std::size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(order_key(key_order(keys[k]))), std::bit_cast<std::uint32_t>(keys[k]));
    if (k > 0) {
      EXPECT_LT(key_order(keys[k - 1]), key_order(keys[k])) << keys[k - 1] << " " << keys[k];
    }
  }
  // Entries sort by key first, then by column.
  EXPECT_LT(make_entry(key_order(-1.0f), 9), make_entry(key_order(1.0f), 0));
  EXPECT_LT(make_entry(key_order(1.0f), 3), make_entry(key_order(1.0f), 4));
  EXPECT_EQ(entry_column(make_entry(key_order(2.5f), 77)), 77u);
  EXPECT_EQ(entry_key(make_entry(key_order(2.5f), 77)), 2.5f);
}

TEST(OrderedRows, LeastEntriesKeepThePrefixAndTheLeastLeftOut) {
  std::mt19937_64 rng(3);
  for (std::uint64_t length : {1u, 4u, 16u}) {
    for (std::uint64_t count : {0u, 1u, 3u, 4u, 17u, 500u}) {
      std::vector<std::uint64_t> entries;
      for (std::uint64_t c = 0; c < count; ++c) {
        // Few distinct keys: many entries differ only by their column.
        entries.push_back(make_entry(key_order(static_cast<float>(rng() % 7) - 3.0f), c));
      }
      std::shuffle(entries.begin(), entries.end(), rng);
      std::vector<std::uint64_t> sorted = entries;
      std::sort(sorted.begin(), sorted.end());
      const std::uint64_t kept = std::min(length, count);
      const std::vector<std::uint64_t> expected(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(kept));
      // Seeded with the largest entry it must keep, it keeps the same.
      for (const bool seeded : {false, true}) {
        if (seeded && kept < length) continue;
        LeastEntries least;
        least.reset(length);
        if (seeded) least.seed(expected.back());
        for (const std::uint64_t entry : entries) least.offer(entry);
        EXPECT_EQ(std::vector<std::uint64_t>(least.held().begin(), least.held().end()), expected)
            << length << " of " << count << (seeded ? ", seeded" : "");
        if (kept < count) {
          EXPECT_EQ(least.least_left_out(), static_cast<std::uint32_t>(sorted[kept] >> 32))
              << length << " of " << count << (seeded ? ", seeded" : "");
        } else {
          EXPECT_EQ(least.least_left_out(), kNoOrder);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk::detail
