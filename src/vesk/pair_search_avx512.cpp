// The row scans with 8 candidates per step. This file alone is compiled with
// the AVX-512 flags and is entered only after the processor check.
#include <immintrin.h>

#include "vesk/pair_search.hpp"

namespace vesk::detail {

SpanScan scan_span_avx512(const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept {
  const __m512d m_minus_2 = _mm512_set1_pd(row.m_minus_2);
  const __m512d row_sum = _mm512_set1_pd(row.row_sum);
  // A NaN best lets the first ordered Q of a lane in: !(q >= NaN) holds.
  __m512d best_q = _mm512_set1_pd(__builtin_nan(""));
  __m512i best = _mm512_set1_epi64(-1);
  __m512i last_nan = _mm512_set1_epi64(-1);
  __m512i column =
      _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(begin)), _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
  const __m512i step = _mm512_set1_epi64(8);
  for (std::uint64_t c = begin; c < end; c += 8) {
    const std::uint64_t left = end - c;
    const __mmask8 in_span = left >= 8 ? __mmask8(0xFF) : __mmask8((1U << left) - 1U);
    // The live bytes and row sums are padded past the last column
    // (kRowScanPadding).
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
    column = _mm512_add_epi64(column, step);
  }
  alignas(64) double lane_q[8];
  alignas(64) std::int64_t lane_best[8];
  alignas(64) std::int64_t lane_nan[8];
  _mm512_store_pd(lane_q, best_q);
  _mm512_store_si512(lane_best, best);
  _mm512_store_si512(lane_nan, last_nan);
  return reduce_lanes(lane_q, lane_best, lane_nan, 8);
}

}  // namespace vesk::detail

namespace vesk::detail {

SpanScan scan_finite_avx512(const FiniteRowInput& row, std::uint64_t end) noexcept {
  const __m512d m_minus_2 = _mm512_set1_pd(row.m_minus_2);
  const __m512d row_sum = _mm512_set1_pd(row.row_sum);
  const __m512d infinity = _mm512_set1_pd(__builtin_inf());
  // Two independent sets of lanes halve the chain of compare and select
  // that each lane's running minimum is; lane l of set s sees the columns
  // 16k + 8s + l in ascending order.
  __m512d best_q0 = infinity, best_q1 = infinity;
  __m512i best0 = _mm512_set1_epi64(-1), best1 = best0;
  __m512i column0 = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
  __m512i column1 = _mm512_add_epi64(column0, _mm512_set1_epi64(8));
  const __m512i step = _mm512_set1_epi64(16);
  std::uint64_t c = 0;
  for (; c + 16 <= end; c += 16) {
    const __m512d d0 = _mm512_loadu_pd(row.distances + c);
    const __m512d d1 = _mm512_loadu_pd(row.distances + c + 8);
    const __m512d q0 =
        _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(m_minus_2, d0), row_sum), _mm512_loadu_pd(row.row_sums + c));
    const __m512d q1 =
        _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(m_minus_2, d1), row_sum), _mm512_loadu_pd(row.row_sums + c + 8));
    const __mmask8 take0 = _mm512_cmp_pd_mask(q0, best_q0, _CMP_LT_OQ);
    const __mmask8 take1 = _mm512_cmp_pd_mask(q1, best_q1, _CMP_LT_OQ);
    best_q0 = _mm512_mask_mov_pd(best_q0, take0, q0);
    best_q1 = _mm512_mask_mov_pd(best_q1, take1, q1);
    best0 = _mm512_mask_mov_epi64(best0, take0, column0);
    best1 = _mm512_mask_mov_epi64(best1, take1, column1);
    column0 = _mm512_add_epi64(column0, step);
    column1 = _mm512_add_epi64(column1, step);
  }
  // The last columns, 8 at a time into the first set; lanes past the end
  // read +inf and so take nothing.
  for (; c < end; c += 8) {
    const std::uint64_t left = end - c;
    const __mmask8 in_row = left >= 8 ? __mmask8(0xFF) : __mmask8((1U << left) - 1U);
    const __m512d d = _mm512_mask_loadu_pd(infinity, in_row, row.distances + c);
    const __m512d q =
        _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(m_minus_2, d), row_sum), _mm512_loadu_pd(row.row_sums + c));
    const __mmask8 take = _mm512_mask_cmp_pd_mask(in_row, q, best_q0, _CMP_LT_OQ);
    best_q0 = _mm512_mask_mov_pd(best_q0, take, q);
    best0 = _mm512_mask_mov_epi64(best0, take, column0);
    column0 = _mm512_add_epi64(column0, _mm512_set1_epi64(8));
  }
  // Lane by lane, the second set wins when smaller, or equal at a lower
  // column; then the smallest Q over the lanes, and the lowest column
  // holding it.
  const __mmask8 second =
      _mm512_cmp_pd_mask(best_q1, best_q0, _CMP_LT_OQ) |
      (_mm512_cmp_pd_mask(best_q1, best_q0, _CMP_EQ_OQ) & _mm512_cmp_epi64_mask(best1, best0, _MM_CMPINT_LT));
  const __m512d best_q = _mm512_mask_mov_pd(best_q0, second, best_q1);
  const __m512i best = _mm512_mask_mov_epi64(best0, second, best1);
  alignas(64) double lane_q[8];
  alignas(64) std::int64_t lane_best[8];
  alignas(64) std::int64_t lane_nan[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  _mm512_store_pd(lane_q, best_q);
  _mm512_store_si512(lane_best, best);
  // Lanes that took nothing hold +inf with column -1.
  return reduce_lanes(lane_q, lane_best, lane_nan, 8);
}

}  // namespace vesk::detail
