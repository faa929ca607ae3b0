// The integer counters of one pair of rows over their compared sites (sites
// where neither row holds the gap code), and the plain site-by-site count
// that every faster way of counting must equal exactly.
#pragma once

#include <cstdint>
#include <span>

#include "distance_matrix/distance_instance.hpp"

namespace vesk {

// Kept a trivial aggregate on purpose: the wide counting files are compiled
// for other instruction sets and must not emit any out-of-line function that
// the linker could pick for the rest of the program. Zero it with `{}`.
struct SiteCounts {
  std::uint64_t compared;           // L
  std::uint64_t differing;          // D
  std::uint64_t transitions;        // P: codes 0 and 2, or 1 and 3, in either order
  std::uint64_t other_differences;  // Q: every other difference, those with code 4 included
  std::uint64_t gc;                 // GC: codes 1 or 2 in either row, 0 to 2 per site
  std::uint64_t state_counts[5];    // c0..c4: each row's code at every compared site
  std::uint64_t pair_counts[10];    // x_ab of differing sites, pairs in kStatePairs order
};

// The DNA state pairs a < b in the order their terms are added up.
inline constexpr std::uint8_t kStatePairs[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2},
                                                    {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};

// Which counters a model needs; a count fills only the fields of its set and
// leaves the others 0.
enum class CounterSet {
  Mismatches,     // L, D (both alphabets)
  Transitions,    // L, D, P, Q (DNA)
  TransitionsGc,  // L, D, P, Q, GC (DNA)
  Composition,    // L, D, c, x (DNA)
};

constexpr CounterSet counter_set(DistanceInstance instance) noexcept {
  switch (instance) {
    case DistanceInstance::Kimura2P:
      return CounterSet::Transitions;
    case DistanceInstance::Tamura:
      return CounterSet::TransitionsGc;
    case DistanceInstance::TajimaNei:
      return CounterSet::Composition;
    default:
      return CounterSet::Mismatches;
  }
}

// Site by site over two rows of equal length. `gap` is the alphabet's gap
// code (5 for DNA, 21 for protein); the sets other than Mismatches are DNA
// only. A code above the gap code cannot come out of the encoder and stops
// the call.
SiteCounts count_sites(CounterSet set, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                       std::uint8_t gap);

}  // namespace vesk
