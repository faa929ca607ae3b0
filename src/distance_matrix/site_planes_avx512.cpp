// The AVX-512 path: eight words of sites per step, with the vector
// population count. This file alone is compiled with AVX-512 F, BW and
// VPOPCNTDQ and is entered only after the processor check; it uses nothing
// from the standard library and calls no inline function of a shared header,
// so no code of it can stand in for another file's (see
// site_plane_kernels.hpp).
#include <immintrin.h>

#include "distance_matrix/site_plane_kernels.hpp"
#include "distance_matrix/site_planes.hpp"

namespace vesk::detail {
namespace {

struct Avx512Lanes {
  using Vec = __m512i;
  using Acc = __m512i;
  static constexpr unsigned kLanes = 8;

  static Vec load(const std::uint64_t* p) { return _mm512_loadu_si512(p); }
  static Vec load_partial(const std::uint64_t* p, unsigned n, bool fill_ones) {
    const auto keep = static_cast<__mmask8>((1u << n) - 1);
    return fill_ones ? _mm512_mask_loadu_epi64(_mm512_set1_epi64(-1), keep, p) : _mm512_maskz_loadu_epi64(keep, p);
  }
  static Vec and_(Vec x, Vec y) { return _mm512_and_si512(x, y); }
  static Vec or_(Vec x, Vec y) { return _mm512_or_si512(x, y); }
  static Vec xor_(Vec x, Vec y) { return _mm512_xor_si512(x, y); }
  // Ternary logic rather than _mm512_andnot_si512, inside which g++ 12 warns.
  static Vec andnot(Vec x, Vec y) { return _mm512_ternarylogic_epi64(x, y, y, 0x0c); }  // ~x & y
  static Vec none(Vec x, Vec y) { return _mm512_ternarylogic_epi64(x, y, y, 0x03); }    // ~(x | y)
  static Acc zero() { return _mm512_setzero_si512(); }
  static void add_count(Acc& acc, Vec v) { acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(v)); }
  // Through memory: g++ 12 warns inside its own reduction intrinsics.
  static std::uint64_t total(Acc acc) {
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, acc);
    std::uint64_t sum = 0;
    for (const std::uint64_t lane : lanes) sum += lane;
    return sum;
  }
};

}  // namespace

PairCounter avx512_pair_counter(Alphabet alphabet, CounterSet set) {
  return PlaneCounters<Avx512Lanes>::get(alphabet == Alphabet::DNA, set);
}

bool avx512_pack_row(const std::uint8_t* codes, std::uint64_t n_sites, unsigned planes, std::uint8_t gap,
                     std::uint64_t* out) {
  const std::uint64_t words = (n_sites + 63) / 64;  // words_per_plane, not called: see above
  const __m512i gaps = _mm512_set1_epi8(static_cast<char>(gap));
  __mmask64 above = 0;
  for (std::uint64_t w = 0; w < words; ++w) {
    const std::uint64_t present = n_sites - 64 * w;
    // Sites past the end of the row read as the gap code.
    const __mmask64 keep = present >= 64 ? ~__mmask64{0} : (__mmask64{1} << present) - 1;
    const __m512i v = _mm512_mask_loadu_epi8(gaps, keep, codes + 64 * w);
    above |= _mm512_cmpgt_epu8_mask(v, gaps);
    out[w] = _mm512_cmpeq_epi8_mask(v, gaps);
    for (unsigned p = 1; p < planes; ++p) {
      out[p * words + w] = _mm512_test_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(1 << (p - 1))));
    }
  }
  return above == 0;
}

}  // namespace vesk::detail
