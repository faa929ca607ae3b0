// The row scan with 8 candidates per step. Compiled for AVX-512F on this
// function only; reached only after the CPU check of available_scan_kernels.
#include <immintrin.h>

#include <limits>

#include "vesk/pair_search.hpp"

namespace vesk::detail {

__attribute__((target("avx512f"))) SpanScan scan_span_avx512(const RowInput& row, std::uint64_t begin,
                                                             std::uint64_t end) noexcept {
  const __m512d m_minus_2 = _mm512_set1_pd(row.m_minus_2);
  const __m512d row_sum = _mm512_set1_pd(row.row_sum);
  // A NaN best lets the first ordered Q of a lane in: !(q >= NaN) holds.
  __m512d best_q = _mm512_set1_pd(std::numeric_limits<double>::quiet_NaN());
  __m512i best = _mm512_set1_epi64(-1);
  __m512i last_nan = _mm512_set1_epi64(-1);
  __m512d min_distance = _mm512_set1_pd(std::numeric_limits<double>::infinity());
  __m512i column = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(begin)),
                                    _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
  const __m512i step = _mm512_set1_epi64(8);
  for (std::uint64_t c = begin; c < end; c += 8) {
    const std::uint64_t left = end - c;
    const __mmask8 in_span = left >= 8 ? __mmask8(0xFF) : __mmask8((1U << left) - 1U);
    // The live bytes and row sums are padded past the last column.
    // (The zero-masking form: the plain one trips a false uninitialised
    // warning in the compiler's own header.)
    const __m512i live_bytes =
        _mm512_maskz_cvtepu8_epi64(0xFF, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.live + c)));
    const __mmask8 live = _mm512_mask_test_epi64_mask(in_span, live_bytes, live_bytes);
    const __m512d d = _mm512_maskz_loadu_pd(in_span, row.distances + c);
    const __m512d sums = _mm512_loadu_pd(row.row_sums + c);
    const __m512d q = _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(m_minus_2, d), row_sum), sums);
    const __mmask8 is_nan = _mm512_mask_cmp_pd_mask(live, q, q, _CMP_UNORD_Q);
    // Strictly smaller (or the lane's first): equal Q keeps the earlier column.
    const __mmask8 take = _mm512_mask_cmp_pd_mask(live & ~is_nan, q, best_q, _CMP_NGE_UQ);
    best_q = _mm512_mask_mov_pd(best_q, take, q);
    best = _mm512_mask_mov_epi64(best, take, column);
    last_nan = _mm512_mask_mov_epi64(last_nan, is_nan, column);
    // min(d, current) keeps current when d is NaN, as the scalar test does.
    min_distance = _mm512_mask_min_pd(min_distance, live, d, min_distance);
    column = _mm512_add_epi64(column, step);
  }
  alignas(64) double lane_q[8];
  alignas(64) std::int64_t lane_best[8];
  alignas(64) std::int64_t lane_nan[8];
  alignas(64) double lane_min[8];
  _mm512_store_pd(lane_q, best_q);
  _mm512_store_si512(lane_best, best);
  _mm512_store_si512(lane_nan, last_nan);
  _mm512_store_pd(lane_min, min_distance);
  return reduce_lanes(lane_q, lane_best, lane_nan, lane_min, 8);
}

}  // namespace vesk::detail
