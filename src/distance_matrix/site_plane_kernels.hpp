// The pair counters on packed rows, written once over a lane type V: 64-bit
// words, AVX2 or AVX-512 vectors of words. Each file that instantiates them
// passes its own V, declared in that file's unnamed namespace, so every
// instantiation is local to that file: code compiled for wide instructions
// can never be picked by the linker for a caller on another path. For the
// same reason this header holds templates only.
//
// V provides: Vec, Acc, kLanes, load(p), load_partial(p, n, fill_ones),
// and_, or_, xor_, andnot(x, y) = ~x & y, none(x, y) = ~(x | y),
// zero(), add_count(acc, v) (acc += popcount of every lane) and total(acc).
#pragma once

#include <cstdint>

#include "distance_matrix/site_counts.hpp"

namespace vesk::detail {

template <class V, CounterSet Set, unsigned Planes>
void count_plane_pair(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t words, SiteCounts& counts) {
  using Vec = typename V::Vec;
  using Acc = typename V::Acc;
  static_assert(Set == CounterSet::Mismatches || Planes == 4, "only DNA has the finer counters");
  constexpr bool kTransitions = Set == CounterSet::Transitions || Set == CounterSet::TransitionsGc;
  constexpr bool kGc = Set == CounterSet::TransitionsGc;
  constexpr bool kComposition = Set == CounterSet::Composition;
  // Accumulators: L, D, then P and GC, or c0..c4 and the ten pair counts.
  constexpr unsigned kAccumulators = kComposition ? 17 : 4;
  Acc acc[kAccumulators];
  for (Acc& x : acc) x = V::zero();

  auto step = [&](auto load) {
    Vec pa[Planes];
    Vec pb[Planes];
    for (unsigned p = 0; p < Planes; ++p) {
      pa[p] = load(a + p * words, p == 0);
      pb[p] = load(b + p * words, p == 0);
    }
    const Vec valid = V::none(pa[0], pb[0]);
    Vec diff = V::xor_(pa[1], pb[1]);
    for (unsigned p = 2; p < Planes; ++p) diff = V::or_(diff, V::xor_(pa[p], pb[p]));
    V::add_count(acc[0], valid);
    V::add_count(acc[1], V::and_(diff, valid));
    if constexpr (kTransitions) {
      // A-G and C-T differ in bit 1 only; a difference in bit 0 or in the
      // catch-all bit 2 is something else.
      const Vec x0 = V::xor_(pa[1], pb[1]);
      const Vec x1 = V::xor_(pa[2], pb[2]);
      const Vec x2 = V::xor_(pa[3], pb[3]);
      V::add_count(acc[2], V::and_(V::andnot(V::or_(x0, x2), x1), valid));
    }
    if constexpr (kGc) {
      // C (001) and G (010) are the codes whose two low bits differ.
      V::add_count(acc[3], V::and_(V::xor_(pa[1], pa[2]), valid));
      V::add_count(acc[3], V::and_(V::xor_(pb[1], pb[2]), valid));
    }
    if constexpr (kComposition) {
      // One mask per state and row: A 000, C 001, G 010, T 011, N 100.
      Vec sa[5];
      Vec sb[5];
      auto states = [&](const Vec* planes, Vec* out) {
        out[0] = V::andnot(V::or_(V::or_(planes[1], planes[2]), planes[3]), valid);
        out[1] = V::and_(V::andnot(planes[2], planes[1]), valid);
        out[2] = V::and_(V::andnot(planes[1], planes[2]), valid);
        out[3] = V::and_(V::and_(planes[1], planes[2]), valid);
        out[4] = V::and_(planes[3], valid);
      };
      states(pa, sa);
      states(pb, sb);
      for (unsigned k = 0; k < 5; ++k) {
        V::add_count(acc[2 + k], sa[k]);
        V::add_count(acc[2 + k], sb[k]);
      }
      for (unsigned pair = 0; pair < 10; ++pair) {
        const unsigned x = kStatePairs[pair][0];
        const unsigned y = kStatePairs[pair][1];
        V::add_count(acc[7 + pair], V::or_(V::and_(sa[x], sb[y]), V::and_(sa[y], sb[x])));
      }
    }
  };

  std::uint64_t w = 0;
  for (; w + V::kLanes <= words; w += V::kLanes) {
    step([&](const std::uint64_t* plane, bool) { return V::load(plane + w); });
  }
  if (w < words) {
    // Lanes past the row's end read as gaps, so they count nowhere.
    const auto rest = static_cast<unsigned>(words - w);
    step([&](const std::uint64_t* plane, bool gap_plane) { return V::load_partial(plane + w, rest, gap_plane); });
  }

  counts.compared += V::total(acc[0]);
  counts.differing += V::total(acc[1]);
  if constexpr (kTransitions) {
    const std::uint64_t transitions = V::total(acc[2]);
    counts.transitions += transitions;
    // Q is every other difference: D - P, exactly.
    counts.other_differences += V::total(acc[1]) - transitions;
  }
  if constexpr (kGc) counts.gc += V::total(acc[3]);
  if constexpr (kComposition) {
    for (unsigned k = 0; k < 5; ++k) counts.state_counts[k] += V::total(acc[2 + k]);
    for (unsigned pair = 0; pair < 10; ++pair) counts.pair_counts[pair] += V::total(acc[7 + pair]);
  }
}

// The counter of every set for one lane type, DNA (4 planes) or protein (6).
template <class V>
struct PlaneCounters {
  using Counter = void (*)(const std::uint64_t*, const std::uint64_t*, std::uint64_t, SiteCounts&);

  static Counter get(bool dna, CounterSet set) {
    if (!dna) return set == CounterSet::Mismatches ? &count_plane_pair<V, CounterSet::Mismatches, 6> : nullptr;
    switch (set) {
      case CounterSet::Mismatches:
        return &count_plane_pair<V, CounterSet::Mismatches, 4>;
      case CounterSet::Transitions:
        return &count_plane_pair<V, CounterSet::Transitions, 4>;
      case CounterSet::TransitionsGc:
        return &count_plane_pair<V, CounterSet::TransitionsGc, 4>;
      case CounterSet::Composition:
        return &count_plane_pair<V, CounterSet::Composition, 4>;
    }
    return nullptr;
  }
};

}  // namespace vesk::detail
