/*
 * Counts the sites of a pair of encoded rows one at a time, giving the exact result that every
 * packed counter must match. count_sites checks that the rows have equal length and that no code
 * exceeds the gap code. It then runs either a branch-free walk for L and D or a DNA walk that
 * fills the transition, GC or composition counters, locating each pair count through a 5x5 table
 * built from kStatePairs at compile time.
 */
#include "distance_matrix/site_counts.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/panic.hpp"
#include "msa/residue_codes.hpp"

namespace vesk {
namespace {

constexpr std::uint8_t kNoPair = 255;

constexpr auto make_pair_index() {
  std::array<std::array<std::uint8_t, 5>, 5> index{};
  // Cells that no pair fills, such as the diagonal, keep kNoPair; only differing states are ever
  // looked up.
  for (auto& row : index) row.fill(kNoPair);
  for (std::uint8_t k = 0; k < 10; ++k) {
    index[kStatePairs[k][0]][kStatePairs[k][1]] = k;
    index[kStatePairs[k][1]][kStatePairs[k][0]] = k;
  }
  return index;
}

constexpr auto kPairIndex = make_pair_index();

void check_codes(std::span<const std::uint8_t> row, std::uint8_t gap) {
  // Only the largest code is tested, and an empty row passes with 0. For example, a DNA row
  // holding 7 against gap 5 stops the call.
  const std::uint8_t highest = row.empty() ? 0 : *std::max_element(row.begin(), row.end());
  if (highest > gap) {
    panic("residue code " + std::to_string(highest) + " out of range for an alphabet whose gap code is " +
          std::to_string(gap));
  }
}

SiteCounts count_mismatches(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::uint8_t gap) {
  // Branch-free so that the compiler can vectorise the walk.
  std::uint64_t compared = 0;
  std::uint64_t differing = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Each comparison yields 0 or 1, so the bitwise AND acts as a logical and without a branch. A
    // gap in either row adds 0 to both counters.
    const std::uint64_t both = (a[k] != gap) & (b[k] != gap);
    compared += both;
    differing += both & (a[k] != b[k]);
  }
  SiteCounts counts{};
  counts.compared = compared;
  counts.differing = differing;
  return counts;
}

bool is_transition(std::uint8_t x, std::uint8_t y) {
  return (x == 0 && y == 2) || (x == 2 && y == 0) || (x == 1 && y == 3) || (x == 3 && y == 1);
}

SiteCounts count_dna(CounterSet set, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  constexpr std::uint8_t gap = DnaCodes::gap;
  SiteCounts counts{};
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint8_t x = a[k];
    const std::uint8_t y = b[k];
    if (x == gap || y == gap) continue;
    counts.compared += 1;
    if (x != y) {
      counts.differing += 1;
      if (set == CounterSet::Composition) {
        // Under Composition a difference goes to the ten pair counts instead of P and Q, which
        // stay 0.
        counts.pair_counts[kPairIndex[x][y]] += 1;
      } else if (is_transition(x, y)) {
        counts.transitions += 1;
      } else {
        counts.other_differences += 1;
      }
    }
    if (set == CounterSet::TransitionsGc) counts.gc += (x == 1 || x == 2) + (y == 1 || y == 2);
    if (set == CounterSet::Composition) {
      counts.state_counts[x] += 1;
      counts.state_counts[y] += 1;
    }
  }
  return counts;
}

}  // namespace

SiteCounts count_sites(CounterSet set, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                       std::uint8_t gap) {
  if (a.size() != b.size()) panic("rows of different lengths compared");
  check_codes(a, gap);
  check_codes(b, gap);
  if (set == CounterSet::Mismatches) return count_mismatches(a.data(), b.data(), a.size(), gap);
  if (gap != DnaCodes::gap) panic("transition and composition counts are defined on DNA codes only");
  return count_dna(set, a.data(), b.data(), a.size());
}

}  // namespace vesk
