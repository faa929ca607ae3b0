// Bit-plane copies of alignment rows, and the counters of a pair of rows
// computed from them 64 sites per word with population counts.
//
// A packed row holds, per 64 sites, one word per plane: plane 0 is the gap
// mask, planes 1.. are the residue code's bits from the lowest (three for
// DNA, whose codes 0..4 fit three bits; five for protein's 0..20). Sites past
// the end of the row hold the gap code, so they are never compared. Every
// counter is a population count of a logical combination of planes, masked
// by the sites where neither row is a gap; the result is exactly the
// site-by-site count (count_sites), whichever instruction set produced it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/enums.hpp"
#include "base/simd_level.hpp"
#include "distance_matrix/site_counts.hpp"

namespace vesk::detail {

constexpr unsigned plane_count(Alphabet alphabet) noexcept { return alphabet == Alphabet::DNA ? 4 : 6; }
constexpr std::uint64_t words_per_plane(std::uint64_t n_sites) noexcept { return (n_sites + 63) / 64; }

// The packed copy may cost no more memory than the rows of codes it copies;
// rows too short for that (a few dozen sites) are counted site by site.
constexpr bool planes_fit(std::uint64_t n_sites, Alphabet alphabet) noexcept {
  return n_sites > 0 && plane_count(alphabet) * 8 * words_per_plane(n_sites) <= n_sites;
}

// The packed rows of one alignment, row after row, each row's planes in
// order, each plane `words` words long.
class SitePlanes {
 public:
  SitePlanes(std::uint64_t n_rows, std::uint64_t n_sites, Alphabet alphabet);

  std::uint64_t words() const noexcept { return words_; }
  std::uint64_t row_words() const noexcept { return words_ * planes_; }
  std::uint64_t* row(std::uint64_t r) noexcept { return data_.get() + r * row_words(); }
  const std::uint64_t* row(std::uint64_t r) const noexcept { return data_.get() + r * row_words(); }

 private:
  std::uint64_t words_;
  std::uint64_t planes_;
  std::unique_ptr<std::uint64_t[]> data_;
};

// Packs one row of n_sites codes into `out` (plane_count(alphabet) planes of
// words_per_plane(n_sites) words). Returns false when a code lies above the
// alphabet's gap code: no encoder makes one, and its bits would not fit.
bool pack_row(SimdLevel level, const std::uint8_t* codes, std::uint64_t n_sites, Alphabet alphabet, std::uint64_t* out);

// Adds the counters of `set` for two packed rows of `words` words per plane
// into `counts` (which the caller zeroes). Sets other than Mismatches are
// DNA only.
using PairCounter = void (*)(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t words, SiteCounts& counts);
PairCounter pair_counter(SimdLevel level, Alphabet alphabet, CounterSet set);

// Entry points of the wide files, called only after the processor check.
PairCounter avx2_pair_counter(Alphabet alphabet, CounterSet set);
bool avx2_pack_row(const std::uint8_t* codes, std::uint64_t n_sites, unsigned planes, std::uint8_t gap,
                   std::uint64_t* out);
PairCounter avx512_pair_counter(Alphabet alphabet, CounterSet set);
bool avx512_pack_row(const std::uint8_t* codes, std::uint64_t n_sites, unsigned planes, std::uint8_t gap,
                     std::uint64_t* out);

}  // namespace vesk::detail
