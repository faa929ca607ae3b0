/*
 * Tests the pairwise site counters against plain_count, a direct site-by-site count. counts_match
 * compares only the fields a CounterSet fills and demands zero in every other field. CountSites
 * checks hand-made row pairs and random rows through count_sites. PackedPath packs rows into bit
 * planes with pack_row at each SIMD level and runs pair_counter on them. Protein rows are checked
 * with the Mismatches set alone, and DNA rows with all four sets.
 */
#include "distance_matrix/site_counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "alignment_fixtures.hpp"
#include "case_printing.hpp"
#include "distance_matrix/site_planes.hpp"

namespace vesk {
namespace {

using testing_support::make_msa;
using testing_support::random_rows;

// The four sets tried on DNA rows; protein rows use only Mismatches.
constexpr CounterSet kDnaSets[] = {CounterSet::Mismatches, CounterSet::Transitions, CounterSet::TransitionsGc,
                                   CounterSet::Composition};

// Every counter of the definition, site by site, with nothing clever in it.
SiteCounts plain_count(const CodeRow& a, const CodeRow& b, std::uint8_t gap) {
  SiteCounts c{};
  for (std::size_t k = 0; k < a.size(); ++k) {
    const int x = a[k];
    const int y = b[k];
    // A site with a gap in either row is not compared at all.
    if (x == gap || y == gap) continue;
    c.compared += 1;
    if (x != y) c.differing += 1;
    // Beyond L and D, the other counters are filled only when the gap passed in is the DNA gap
    // code.
    if (gap != DnaCodes::gap) continue;
    const int low = std::min(x, y);
    const int high = std::max(x, y);
    // After the pair is ordered, a transition is code 0 against 2 or 1 against 3, in either row.
    const bool transition = (low == 0 && high == 2) || (low == 1 && high == 3);
    if (transition) c.transitions += 1;
    // Counts differing sites that are not transitions, so D equals P plus Q whenever these
    // counters are filled.
    if (x != y && !transition) c.other_differences += 1;
    // Codes 1 and 2 count toward GC once per row, so a single site can add 2.
    c.gc += (x == 1 || x == 2) ? 1 : 0;
    c.gc += (y == 1 || y == 2) ? 1 : 0;
    c.state_counts[x] += 1;
    c.state_counts[y] += 1;
    for (int pair = 0; pair < 10; ++pair) {
      // Each differing site adds to the one kStatePairs entry that holds its ordered pair; a
      // matching site adds nothing.
      if (x != y && kStatePairs[pair][0] == low && kStatePairs[pair][1] == high) c.pair_counts[pair] += 1;
    }
  }
  return c;
}

// The fields of the set equal the expected ones; every other field is 0.
testing::AssertionResult counts_match(CounterSet set, const SiteCounts& actual, const SiteCounts& expected) {
  // Mismatches fills L and D. Transitions adds P and Q, and TransitionsGc adds GC as well.
  // Composition adds the state and pair counts but not P, Q or GC.
  const bool transitions = set == CounterSet::Transitions || set == CounterSet::TransitionsGc;
  const bool gc = set == CounterSet::TransitionsGc;
  const bool composition = set == CounterSet::Composition;
  testing::AssertionResult result = testing::AssertionSuccess();
  auto check = [&](const char* name, std::uint64_t got, std::uint64_t want, bool in_set) {
    // A field outside the set must be 0.
    if (!in_set) want = 0;
    if (got != want) {
      // The first mismatch turns the result into a failure, and every mismatch appends its field,
      // so one assertion lists all the wrong fields.
      if (result) result = testing::AssertionFailure();
      result << name << " " << got << " (expected " << want << ") ";
    }
  };
  check("L", actual.compared, expected.compared, true);
  check("D", actual.differing, expected.differing, true);
  check("P", actual.transitions, expected.transitions, transitions);
  check("Q", actual.other_differences, expected.other_differences, transitions);
  check("GC", actual.gc, expected.gc, gc);
  for (int k = 0; k < 5; ++k) check("c", actual.state_counts[k], expected.state_counts[k], composition);
  for (int k = 0; k < 10; ++k) check("x", actual.pair_counts[k], expected.pair_counts[k], composition);
  return result;
}

struct Expected {
  std::uint64_t l, d, p, q, gc;
  std::array<std::uint64_t, 5> c;
  std::array<std::uint64_t, 10> x;
  // Lets a case be written as Expected{L, D, P, Q, GC, {states}, {pairs}}; an empty brace leaves
  // that array all zero.
  operator SiteCounts() const {
    SiteCounts counts{};
    counts.compared = l;
    counts.differing = d;
    counts.transitions = p;
    counts.other_differences = q;
    counts.gc = gc;
    std::copy(c.begin(), c.end(), counts.state_counts);
    std::copy(x.begin(), x.end(), counts.pair_counts);
    return counts;
  }
};

struct CountCase {
  const char* name;
  std::string a;
  std::string b;
  Alphabet alphabet;
  SiteCounts expected;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class CountSites : public testing::TestWithParam<CountCase> {};

TEST_P(CountSites, EverySetCountsItsFields) {
  const CountCase& c = GetParam();
  const Msa msa = make_msa({c.a, c.b}, c.alphabet);
  const std::uint8_t gap = gap_code(c.alphabet);
  // For protein rows only the Mismatches set is checked.
  if (c.alphabet == Alphabet::Protein) {
    EXPECT_TRUE(counts_match(CounterSet::Mismatches,
                             count_sites(CounterSet::Mismatches, msa.sequences[0], msa.sequences[1], gap), c.expected));
    return;
  }
  for (const CounterSet set : kDnaSets) {
    EXPECT_TRUE(counts_match(set, count_sites(set, msa.sequences[0], msa.sequences[1], gap), c.expected))
        << static_cast<int>(set);
  }
}

// For example, in gap_skipped one of the four sites has a gap, so L is 3, and no compared site
// differs, so D is 0.
INSTANTIATE_TEST_SUITE_P(
    Definition, CountSites,
    testing::Values(
        // The gap site is skipped; N against N is a match.
        CountCase{"gap_skipped", "A-CN", "AGCN", Alphabet::DNA, Expected{3, 0, 0, 0, 2, {2, 2, 0, 0, 2}, {}}},
        // T against the catch-all of N is a difference, and not a transition.
        CountCase{"catch_all_differs", "ACGT", "ACGN", Alphabet::DNA,
                  Expected{4, 1, 0, 1, 4, {2, 2, 2, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        CountCase{"catch_all_is_never_a_transition", "AN", "NC", Alphabet::DNA,
                  Expected{2, 2, 0, 2, 1, {1, 1, 0, 0, 2}, {0, 0, 0, 1, 0, 0, 1, 0, 0, 0}}},
        CountCase{"two_transitions", "ACGT", "GCAT", Alphabet::DNA,
                  Expected{4, 2, 2, 0, 4, {2, 2, 2, 2, 0}, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0}}},
        // A G facing a gap adds nothing to GC.
        CountCase{"gc_at_compared_sites_only", "GA", "-A", Alphabet::DNA, Expected{1, 0, 0, 0, 0, {2, 0, 0, 0, 0}, {}}},
        CountCase{"gc_both_rows", "GAC", "GTC", Alphabet::DNA,
                  Expected{3, 1, 0, 1, 4, {1, 2, 2, 1, 0}, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}}},
        CountCase{"a_against_n_is_pair_0_4", "ACGTN", "NCGTN", Alphabet::DNA,
                  Expected{5, 1, 0, 1, 4, {1, 2, 2, 2, 3}, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}}},
        CountCase{"protein_catch_all_matches", "A-X", "AXX", Alphabet::Protein, Expected{2, 0, 0, 0, 0, {}, {}}},
        CountCase{"protein_difference", "ARX-", "ARW-", Alphabet::Protein, Expected{3, 1, 0, 0, 0, {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every ordered pair of four random rows, for both alphabets, against the plain count.
TEST(CountSites, RandomRowsMatchThePlainCount) {
  for (const Alphabet alphabet : {Alphabet::DNA, Alphabet::Protein}) {
    const std::uint8_t gap = gap_code(alphabet);
    for (const std::uint64_t sites : {1u, 63u, 64u, 65u, 511u, 1027u}) {
      // Four random rows with a gap share of 0.3, seeded by the site count. The counts 63, 64 and
      // 65 straddle 64.
      const Msa msa = make_msa(random_rows(4, sites, alphabet, static_cast<std::uint32_t>(sites), 0.3), alphabet);
      for (std::size_t i = 0; i < 4; ++i) {
        // Each row is also paired with itself, where D must be 0.
        for (std::size_t j = 0; j < 4; ++j) {
          const SiteCounts expected = plain_count(msa.sequences[i], msa.sequences[j], gap);
          if (alphabet == Alphabet::Protein) {
            EXPECT_TRUE(counts_match(CounterSet::Mismatches,
                                     count_sites(CounterSet::Mismatches, msa.sequences[i], msa.sequences[j], gap),
                                     expected));
            continue;
          }
          for (const CounterSet set : kDnaSets) {
            EXPECT_TRUE(counts_match(set, count_sites(set, msa.sequences[i], msa.sequences[j], gap), expected));
          }
        }
      }
    }
  }
}

// Every packed path on this machine against the plain count: rows of odd
// lengths around the word and vector boundaries, every code, the catch-all,
// sparse and dense gaps.
class PackedPath : public testing::TestWithParam<SimdLevel> {};

std::vector<std::uint64_t> packed_row(SimdLevel level, const CodeRow& codes, Alphabet alphabet) {
  // The buffer holds plane_count planes of words_per_plane words each.
  std::vector<std::uint64_t> row(detail::plane_count(alphabet) * detail::words_per_plane(codes.size()));
  // pack_row returns false on a code it refuses, so that would fail here.
  EXPECT_TRUE(detail::pack_row(level, codes.data(), codes.size(), alphabet, row.data()));
  return row;
}

TEST_P(PackedPath, CountsEqualThePlainCount) {
  const SimdLevel level = GetParam();
  for (const Alphabet alphabet : {Alphabet::DNA, Alphabet::Protein}) {
    const std::uint8_t gap = gap_code(alphabet);
    // Site counts sit just below, at and just above several sizes, with 4099 for a long row.
    for (const std::uint64_t sites : {1u, 7u, 63u, 64u, 65u, 127u, 255u, 257u, 449u, 511u, 513u, 577u, 1001u, 4099u}) {
      for (const double gap_share : {0.05, 0.5}) {
        const Msa msa =
            make_msa(random_rows(5, sites, alphabet, static_cast<std::uint32_t>(sites * 3), gap_share), alphabet);
        std::vector<std::vector<std::uint64_t>> rows;
        // Every row is packed once at the level under test.
        for (const CodeRow& codes : msa.sequences) rows.push_back(packed_row(level, codes, alphabet));
        const std::uint64_t words = detail::words_per_plane(sites);
        for (std::size_t i = 0; i < rows.size(); ++i) {
          for (std::size_t j = 0; j < rows.size(); ++j) {
            const SiteCounts expected = plain_count(msa.sequences[i], msa.sequences[j], gap);
            for (const CounterSet set : kDnaSets) {
              if (alphabet == Alphabet::Protein && set != CounterSet::Mismatches) continue;
              SiteCounts counts{};
              // pair_counter picks the kernel for this level, alphabet and set. It is called on
              // the two packed rows with the word count and writes into counts, which starts at
              // zero.
              detail::pair_counter(level, alphabet, set)(rows[i].data(), rows[j].data(), words, counts);
              EXPECT_TRUE(counts_match(set, counts, expected))
                  << simd_level_name(level) << " sites " << sites << " set " << static_cast<int>(set);
            }
          }
        }
      }
    }
  }
}

TEST_P(PackedPath, PlanesEqualThePortablePacking) {
  for (const Alphabet alphabet : {Alphabet::DNA, Alphabet::Protein}) {
    for (const std::uint64_t sites : {1u, 31u, 64u, 100u, 1000u}) {
      const Msa msa = make_msa(random_rows(2, sites, alphabet, 9), alphabet);
      for (const CodeRow& codes : msa.sequences) {
        // Every level must pack exactly the same words as the scalar level.
        EXPECT_EQ(packed_row(GetParam(), codes, alphabet), packed_row(SimdLevel::Scalar, codes, alphabet));
      }
    }
  }
}

TEST_P(PackedPath, RefusesCodesAboveTheGap) {
  for (const Alphabet alphabet : {Alphabet::DNA, Alphabet::Protein}) {
    const std::uint8_t gap = gap_code(alphabet);
    for (const std::size_t at : {std::size_t{3}, std::size_t{70}, std::size_t{199}}) {
      CodeRow codes(200, 0);
      // A single code just above the gap, placed early, in the middle or at the last position,
      // must make pack_row refuse the row.
      codes[at] = static_cast<std::uint8_t>(gap + 1);
      std::vector<std::uint64_t> row(detail::plane_count(alphabet) * detail::words_per_plane(codes.size()));
      EXPECT_FALSE(detail::pack_row(GetParam(), codes.data(), codes.size(), alphabet, row.data())) << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ThisMachine, PackedPath,
                         testing::ValuesIn(available_simd_levels().begin(), available_simd_levels().end()),
                         [](const auto& info) { return std::string(simd_level_name(info.param)); });

// DNA fits from 32, and protein fits at 48 and 96 but not at 47 or 95; 0 never fits.
TEST(PlanesFit, NoLargerThanTheCodes) {
  EXPECT_FALSE(detail::planes_fit(0, Alphabet::DNA));
  EXPECT_FALSE(detail::planes_fit(31, Alphabet::DNA));
  EXPECT_TRUE(detail::planes_fit(32, Alphabet::DNA));
  EXPECT_TRUE(detail::planes_fit(65, Alphabet::DNA));
  EXPECT_FALSE(detail::planes_fit(47, Alphabet::Protein));
  EXPECT_TRUE(detail::planes_fit(48, Alphabet::Protein));
  EXPECT_FALSE(detail::planes_fit(95, Alphabet::Protein));
  EXPECT_TRUE(detail::planes_fit(96, Alphabet::Protein));
}

}  // namespace
}  // namespace vesk
