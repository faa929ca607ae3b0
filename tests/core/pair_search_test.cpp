/*
 * Checks that the vectorised pair-search kernels give the same answer as their scalar twins.
 * random_row builds one padded row of distances, row sums and a live mask from a seeded generator.
 * input_of and a FiniteRowInput wrap that row for the kernels, and same_scan compares two SpanScan
 * results. The parametrised tests run once per SIMD level the machine offers, and the last test
 * pins the NaN, tie and infinity rules on hand-written rows at every level.
 */
#include "vesk/pair_search.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "base/infinity.hpp"
#include "case_printing.hpp"

namespace vesk::detail {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One random row with its column data, padded as the kernels expect.
struct Row {
  std::vector<double> distances;
  std::vector<double> row_sums;
  std::vector<std::uint8_t> live;
  double m_minus_2;
  double row_sum;
};

enum class Values { Ties, NonFinite, Finite };

// Ties mode draws from a few small values so that equal minima are common. NonFinite mixes in NaN
// and both infinities three times in ten, and Finite draws uniformly from [-1, 3). Only row_sums
// and live get the kRowScanPadding tail, which stays zero, so the padded columns are never live.
Row random_row(std::uint64_t length, Values values, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<double> unit(-1.0, 3.0);
  auto value = [&]() {
    switch (values) {
      case Values::Ties: {
        const int k = pick(rng);
        // k of 0 and 1 give the two signed zeros, and k from 2 to 9 gives k % 3, so 4 yields 1.0
        // and 6 yields 0.0.
        return k == 0 ? -0.0 : k == 1 ? 0.0 : static_cast<double>(k % 3);
      }
      case Values::NonFinite: {
        const int k = pick(rng);
        return k == 0 ? kNaN : k == 1 ? kInfinity : k == 2 ? -kInfinity : unit(rng);
      }
      case Values::Finite:
        break;
    }
    return unit(rng);
  };
  Row row;
  // Ranges from 1 to 10.
  row.m_minus_2 = static_cast<double>(1 + pick(rng));
  row.row_sum = values == Values::Ties ? static_cast<double>(pick(rng) % 3) : unit(rng) * 10.0;
  row.distances.resize(length);
  row.row_sums.assign(length + kRowScanPadding, 0.0);
  row.live.assign(length + kRowScanPadding, 0);
  for (std::uint64_t c = 0; c < length; ++c) {
    row.distances[c] = value();
    row.row_sums[c] = values == Values::Ties ? static_cast<double>(pick(rng) % 3) : value() * 10.0;
    // About eight columns in ten are live.
    row.live[c] = pick(rng) < 8 ? 1 : 0;
  }
  return row;
}

RowInput input_of(const Row& row) {
  return {row.distances.data(), row.row_sums.data(), row.live.data(), row.m_minus_2, row.row_sum};
}

bool same_scan(const SpanScan& a, const SpanScan& b) {
  // best_q is compared only when a column was found (best of 0 or more). The == comparison counts
  // -0.0 and +0.0 as equal.
  return a.last_nan == b.last_nan && a.best == b.best && (a.best < 0 || a.best_q == b.best_q);
}

std::string describe(const SpanScan& s) {
  return "{last_nan " + std::to_string(s.last_nan) + ", best " + std::to_string(s.best) + ", q " +
         std::to_string(s.best_q) + "}";
}

class WideKernels : public testing::TestWithParam<SimdLevel> {};

TEST_P(WideKernels, FullRulesScanMatchesScalar) {
  std::mt19937_64 rng(99);
  for (Values values : {Values::Ties, Values::NonFinite, Values::Finite}) {
    for (std::uint64_t length = 0; length < 70; ++length) {
      for (int round = 0; round < 20; ++round) {
        const Row row = random_row(length, values, rng);
        // begin runs from 0 to length inclusive, so an empty span at the end of the row is tried
        // too.
        const std::uint64_t begin = length == 0 ? 0 : rng() % (length + 1);
        const SpanScan plain = scan_span_scalar(input_of(row), begin, length);
        const SpanScan wide = scan_span(GetParam(), input_of(row), begin, length);
        ASSERT_TRUE(same_scan(plain, wide)) << "length " << length << " begin " << begin << ": scalar "
                                            << describe(plain) << " wide " << describe(wide);
      }
    }
  }
}

TEST_P(WideKernels, FiniteScanMatchesScalar) {
  std::mt19937_64 rng(5);
  // Rows with NaN are not given to the finite kernels; only Ties and Finite values are used.
  for (Values values : {Values::Ties, Values::Finite}) {
    for (std::uint64_t length = 0; length < 70; ++length) {
      for (int round = 0; round < 20; ++round) {
        Row row = random_row(length, values, rng);
        // Dead columns carry +inf, as the joining loop leaves them.
        for (std::uint64_t c = 0; c < length; ++c) {
          if (row.live[c] == 0) row.distances[c] = kInfinity;
        }
        // This input has no live mask; the +inf written above is what marks a dead column.
        const FiniteRowInput input{row.distances.data(), row.row_sums.data(), row.m_minus_2, row.row_sum};
        const SpanScan plain = scan_finite_scalar(input, length);
        const SpanScan wide = scan_finite(GetParam(), input, length);
        ASSERT_TRUE(same_scan(plain, wide))
            << "length " << length << ": scalar " << describe(plain) << " wide " << describe(wide);
        // Over live columns the finite scan agrees with the full rules.
        const SpanScan full = scan_span_scalar(input_of(row), 0, length);
        // Only the chosen column is compared with the full-rules scan over the whole row.
        ASSERT_EQ(plain.best, full.best);
      }
    }
  }
}

TEST_P(WideKernels, OverflowToInfinityFindsNothing) {
  // Every Q is +inf: the finite scan reports no column, so that the caller
  // rescans with the full rules (which take the first).
  std::vector<double> distances(21, std::numeric_limits<double>::max());
  std::vector<double> sums(21 + kRowScanPadding, 0.0);
  const FiniteRowInput input{distances.data(), sums.data(), 4.0, -1.0};
  // -1 is the result for no column found.
  EXPECT_EQ(scan_finite(GetParam(), input, 21).best, -1);
}

// One instantiation for each level that available_simd_levels reports, each named by
// simd_level_name.
INSTANTIATE_TEST_SUITE_P(PairSearch, WideKernels,
                         testing::ValuesIn(available_simd_levels().begin(), available_simd_levels().end()),
                         [](const auto& info) { return std::string(simd_level_name(info.param)); });

TEST(PairSearch, NaNRuleInOneRow) {
  // Q of column c is d(c) - 0 - 0 with M - 2 = 1.
  struct Case {
    std::vector<double> distances;
    std::int64_t last_nan;
    std::int64_t best;
  };
  const Case cases[] = {
      {{3, 1, 2, 1}, -1, 1},                // first of the equal smallest
      {{1, kNaN, 2, 3}, 1, 0},              // best ignores NaN; the caller restarts after it
      {{1, 2, kNaN}, 2, 0},                 // a NaN last
      {{-0.0, 0.0, 5}, -1, 0},              // -0.0 == +0.0: the earlier stays
      {{kInfinity, -kInfinity, 1}, -1, 1},  // infinities are ordered values
  };
  // Each case gets zero row sums, a live flag on its real columns and a dead padded tail. It is
  // then scanned from 0 over all its columns at every available level.
  for (const Case& c : cases) {
    std::vector<double> sums(c.distances.size() + kRowScanPadding, 0.0);
    std::vector<std::uint8_t> live(c.distances.size() + kRowScanPadding, 0);
    for (std::size_t k = 0; k < c.distances.size(); ++k) live[k] = 1;
    const RowInput input{c.distances.data(), sums.data(), live.data(), 1.0, 0.0};
    for (const SimdLevel level : available_simd_levels()) {
      const SpanScan scan = scan_span(level, input, 0, c.distances.size());
      EXPECT_EQ(scan.last_nan, c.last_nan) << simd_level_name(level);
      EXPECT_EQ(scan.best, c.best) << simd_level_name(level);
    }
  }
}

}  // namespace
}  // namespace vesk::detail
