/*
 * Packs rows of residue codes into bit planes and returns the pair counter for a processor level,
 * choosing through kernel_for between the portable word path and the wide entry points. The Words
 * lane type instantiates the shared kernels one 64-bit word at a time, inside this file's unnamed
 * namespace. A SitePlanes buffer is allocated uninitialized, so each row must be packed before any
 * counter reads it.
 */
#include "distance_matrix/site_planes.hpp"

#include <bit>

#include "base/panic.hpp"
#include "base/simd_dispatch.hpp"
#include "distance_matrix/site_plane_kernels.hpp"
#include "msa/residue_codes.hpp"

namespace vesk::detail {
namespace {

// One 64-bit word per step: the portable path.
struct Words {
  using Vec = std::uint64_t;
  using Acc = std::uint64_t;
  static constexpr unsigned kLanes = 1;
  static Vec load(const std::uint64_t* p) { return *p; }
  static Vec load_partial(const std::uint64_t* p, unsigned, bool) { return *p; }  // never needed
  static Vec and_(Vec x, Vec y) { return x & y; }
  static Vec or_(Vec x, Vec y) { return x | y; }
  static Vec xor_(Vec x, Vec y) { return x ^ y; }
  static Vec andnot(Vec x, Vec y) { return ~x & y; }
  static Vec none(Vec x, Vec y) { return ~(x | y); }
  static Acc zero() { return 0; }
  static void add_count(Acc& acc, Vec v) { acc += static_cast<Acc>(std::popcount(v)); }
  static std::uint64_t total(Acc acc) { return acc; }
};

bool words_pack_row(const std::uint8_t* codes, std::uint64_t n_sites, unsigned planes, std::uint8_t gap,
                    std::uint64_t* out) {
  const std::uint64_t words = words_per_plane(n_sites);
  std::uint8_t highest = 0;
  for (std::uint64_t w = 0; w < words; ++w) {
    std::uint64_t plane_words[8] = {};
    for (unsigned k = 0; k < 64; ++k) {
      const std::uint64_t site = w * 64 + k;
      // Sites past n_sites are packed as the gap code, so the spare bits of the last word are
      // never compared. For example, 70 sites give two words, and the second holds 6 real sites
      // and 58 gaps.
      const std::uint8_t code = site < n_sites ? codes[site] : gap;
      highest = code > highest ? code : highest;
      plane_words[0] |= static_cast<std::uint64_t>(code == gap) << k;
      // Plane p holds bit p - 1 of the code. A code above the gap still packs its low bits, and
      // only the returned flag reports it.
      for (unsigned p = 1; p < planes; ++p) plane_words[p] |= static_cast<std::uint64_t>((code >> (p - 1)) & 1) << k;
    }
    for (unsigned p = 0; p < planes; ++p) out[p * words + w] = plane_words[p];
  }
  return highest <= gap;
}

PairCounter words_pair_counter(Alphabet alphabet, CounterSet set) {
  return PlaneCounters<Words>::get(alphabet == Alphabet::DNA, set);
}

}  // namespace

SitePlanes::SitePlanes(std::uint64_t n_rows, std::uint64_t n_sites, Alphabet alphabet)
    : words_(words_per_plane(n_sites)),
      planes_(plane_count(alphabet)),
      // Every word is written by pack_row: no need to zero them first.
      data_(new std::uint64_t[n_rows * words_ * planes_]) {}

bool pack_row(SimdLevel level, const std::uint8_t* codes, std::uint64_t n_sites, Alphabet alphabet,
              std::uint64_t* out) {
  return kernel_for(level, &words_pack_row, &avx2_pack_row, &avx512_pack_row)(codes, n_sites, plane_count(alphabet),
                                                                              gap_code(alphabet), out);
}

PairCounter pair_counter(SimdLevel level, Alphabet alphabet, CounterSet set) {
  const PairCounter counter =
      kernel_for(level, &words_pair_counter, &avx2_pair_counter, &avx512_pair_counter)(alphabet, set);
  if (counter == nullptr) panic("no counter for this alphabet and counter set");
  return counter;
}

}  // namespace vesk::detail
