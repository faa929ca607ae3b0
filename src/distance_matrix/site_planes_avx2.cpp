// The AVX2 path: four words of sites per step. This file alone is compiled
// with -mavx2 and is entered only after the processor check; it uses nothing
// from the standard library and calls no inline function of a shared header,
// so no code of it can stand in for another file's (see
// site_plane_kernels.hpp).
#include <immintrin.h>

#include "distance_matrix/site_plane_kernels.hpp"
#include "distance_matrix/site_planes.hpp"

namespace vesk::detail {
namespace {

struct Avx2Lanes {
  using Vec = __m256i;
  using Acc = __m256i;
  static constexpr unsigned kLanes = 4;

  static Vec load(const std::uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static Vec load_partial(const std::uint64_t* p, unsigned n, bool fill_ones) {
    const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
    const __m256i keep = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n), lanes);
    const __m256i loaded = _mm256_maskload_epi64(reinterpret_cast<const long long*>(p), keep);
    return fill_ones ? _mm256_or_si256(loaded, _mm256_xor_si256(keep, _mm256_set1_epi64x(-1))) : loaded;
  }
  static Vec and_(Vec x, Vec y) { return _mm256_and_si256(x, y); }
  static Vec or_(Vec x, Vec y) { return _mm256_or_si256(x, y); }
  static Vec xor_(Vec x, Vec y) { return _mm256_xor_si256(x, y); }
  static Vec andnot(Vec x, Vec y) { return _mm256_andnot_si256(x, y); }
  static Vec none(Vec x, Vec y) { return _mm256_xor_si256(_mm256_or_si256(x, y), _mm256_set1_epi64x(-1)); }
  static Acc zero() { return _mm256_setzero_si256(); }
  // AVX2 has no vector population count: count nibbles by table lookup,
  // then sum the bytes of each word.
  static void add_count(Acc& acc, Vec v) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                           2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i counts = _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(v, low)),
                                           _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(v, 4), low)));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(counts, _mm256_setzero_si256()));
  }
  static std::uint64_t total(Acc acc) {
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)) + static_cast<std::uint64_t>(_mm_extract_epi64(pair, 1));
  }
};

// Bit k of every byte of 32 codes, as 32 bits.
template <int Bit>
std::uint32_t code_bits(__m256i codes) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(codes, 7 - Bit)));
}

// 64 codes into one word per plane; the highest code is kept in `highest`.
void pack_word(const std::uint8_t* codes, unsigned planes, std::uint8_t gap, std::uint64_t* plane_words,
               __m256i& highest) {
  const __m256i gaps = _mm256_set1_epi8(static_cast<char>(gap));
  std::uint64_t words[6] = {0, 0, 0, 0, 0, 0};
  for (unsigned half = 0; half < 2; ++half) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 32 * half));
    highest = _mm256_max_epu8(highest, v);
    const unsigned shift = 32 * half;
    words[0] |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, gaps))))
                << shift;
    words[1] |= static_cast<std::uint64_t>(code_bits<0>(v)) << shift;
    words[2] |= static_cast<std::uint64_t>(code_bits<1>(v)) << shift;
    words[3] |= static_cast<std::uint64_t>(code_bits<2>(v)) << shift;
    if (planes > 4) {
      words[4] |= static_cast<std::uint64_t>(code_bits<3>(v)) << shift;
      words[5] |= static_cast<std::uint64_t>(code_bits<4>(v)) << shift;
    }
  }
  for (unsigned p = 0; p < planes; ++p) plane_words[p] = words[p];
}

}  // namespace

PairCounter avx2_pair_counter(Alphabet alphabet, CounterSet set) {
  return PlaneCounters<Avx2Lanes>::get(alphabet == Alphabet::DNA, set);
}

bool avx2_pack_row(const std::uint8_t* codes, std::uint64_t n_sites, unsigned planes, std::uint8_t gap,
                   std::uint64_t* out) {
  const std::uint64_t words = (n_sites + 63) / 64;  // words_per_plane, not called: see above
  __m256i highest = _mm256_setzero_si256();
  std::uint64_t plane_words[6];
  for (std::uint64_t w = 0; w < words; ++w) {
    const std::uint8_t* block = codes + 64 * w;
    std::uint8_t padded[64];
    if (64 * (w + 1) > n_sites) {
      // The last, partial block: sites past the end hold the gap code.
      const std::uint64_t present = n_sites - 64 * w;
      for (std::uint64_t k = 0; k < 64; ++k) padded[k] = k < present ? block[k] : gap;
      block = padded;
    }
    pack_word(block, planes, gap, plane_words, highest);
    for (unsigned p = 0; p < planes; ++p) out[p * words + w] = plane_words[p];
  }
  // Any byte above the gap code makes max(byte, gap) differ from gap.
  const __m256i gaps = _mm256_set1_epi8(static_cast<char>(gap));
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(highest, gaps), gaps)) == -1;
}

}  // namespace vesk::detail
