// The row scans with 4 candidates per step. This file alone is compiled with
// the AVX2 flags and is entered only after the processor check.
#include <immintrin.h>

#include "vesk/pair_search.hpp"

namespace vesk::detail {

SpanScan scan_span_avx2(const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept {
  const __m256d m_minus_2 = _mm256_set1_pd(row.m_minus_2);
  const __m256d row_sum = _mm256_set1_pd(row.row_sum);
  // A NaN best lets the first ordered Q of a lane in: !(q >= NaN) holds.
  __m256d best_q = _mm256_set1_pd(__builtin_nan(""));
  __m256i best = _mm256_set1_epi64x(-1);
  __m256i last_nan = _mm256_set1_epi64x(-1);
  __m256i column = _mm256_add_epi64(_mm256_set1_epi64x(static_cast<long long>(begin)), _mm256_set_epi64x(3, 2, 1, 0));
  const __m256i step = _mm256_set1_epi64x(4);
  const __m256i lane_index = _mm256_set_epi64x(3, 2, 1, 0);
  const __m256i zero = _mm256_setzero_si256();
  for (std::uint64_t c = begin; c < end; c += 4) {
    const std::uint64_t left = end - c;
    const __m256i in_span = left >= 4
                                ? _mm256_set1_epi64x(-1)
                                : _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(left)), lane_index);
    // The live bytes and row sums are padded past the last column
    // (kRowScanPadding).
    std::uint32_t live_word;
    __builtin_memcpy(&live_word, row.live + c, sizeof live_word);
    const __m256i live_lanes = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(live_word)));
    const __m256d live = _mm256_castsi256_pd(_mm256_andnot_si256(_mm256_cmpeq_epi64(live_lanes, zero), in_span));
    const __m256d d = _mm256_maskload_pd(row.distances + c, in_span);
    const __m256d sums = _mm256_loadu_pd(row.row_sums + c);
    const __m256d q = _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(m_minus_2, d), row_sum), sums);
    const __m256d is_nan = _mm256_and_pd(live, _mm256_cmp_pd(q, q, _CMP_UNORD_Q));
    // Strictly smaller (or the lane's first): equal Q keeps the earlier column.
    const __m256d take = _mm256_andnot_pd(is_nan, _mm256_and_pd(live, _mm256_cmp_pd(q, best_q, _CMP_NGE_UQ)));
    best_q = _mm256_blendv_pd(best_q, q, take);
    best = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(best), _mm256_castsi256_pd(column), take));
    last_nan =
        _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(last_nan), _mm256_castsi256_pd(column), is_nan));
    column = _mm256_add_epi64(column, step);
  }
  alignas(32) double lane_q[4];
  alignas(32) std::int64_t lane_best[4];
  alignas(32) std::int64_t lane_nan[4];
  _mm256_store_pd(lane_q, best_q);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane_best), best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane_nan), last_nan);
  return reduce_lanes(lane_q, lane_best, lane_nan, 4);
}

}  // namespace vesk::detail

namespace vesk::detail {

SpanScan scan_finite_avx2(const FiniteRowInput& row, std::uint64_t end) noexcept {
  const __m256d m_minus_2 = _mm256_set1_pd(row.m_minus_2);
  const __m256d row_sum = _mm256_set1_pd(row.row_sum);
  const __m256d infinity = _mm256_set1_pd(__builtin_inf());
  // Two independent sets of lanes; lane l of set s sees the columns
  // 8k + 4s + l in ascending order.
  __m256d best_q0 = infinity, best_q1 = infinity;
  __m256d best0 = _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), best1 = best0;
  // Columns ride in double lanes as integer bit patterns: blendv moves them
  // unchanged, and they are only compared once, as integers, at the end.
  __m256i column0 = _mm256_set_epi64x(3, 2, 1, 0);
  __m256i column1 = _mm256_set_epi64x(7, 6, 5, 4);
  const __m256i step = _mm256_set1_epi64x(8);
  std::uint64_t c = 0;
  for (; c + 8 <= end; c += 8) {
    const __m256d d0 = _mm256_loadu_pd(row.distances + c);
    const __m256d d1 = _mm256_loadu_pd(row.distances + c + 4);
    const __m256d q0 =
        _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(m_minus_2, d0), row_sum), _mm256_loadu_pd(row.row_sums + c));
    const __m256d q1 =
        _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(m_minus_2, d1), row_sum), _mm256_loadu_pd(row.row_sums + c + 4));
    const __m256d take0 = _mm256_cmp_pd(q0, best_q0, _CMP_LT_OQ);
    const __m256d take1 = _mm256_cmp_pd(q1, best_q1, _CMP_LT_OQ);
    best_q0 = _mm256_blendv_pd(best_q0, q0, take0);
    best_q1 = _mm256_blendv_pd(best_q1, q1, take1);
    best0 = _mm256_blendv_pd(best0, _mm256_castsi256_pd(column0), take0);
    best1 = _mm256_blendv_pd(best1, _mm256_castsi256_pd(column1), take1);
    column0 = _mm256_add_epi64(column0, step);
    column1 = _mm256_add_epi64(column1, step);
  }
  const __m256i lane_index = _mm256_set_epi64x(3, 2, 1, 0);
  for (; c < end; c += 4) {
    const std::uint64_t left = end - c;
    const __m256i in_row = left >= 4 ? _mm256_set1_epi64x(-1)
                                     : _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(left)), lane_index);
    // Lanes past the end read +inf and so take nothing.
    const __m256d d =
        _mm256_blendv_pd(infinity, _mm256_maskload_pd(row.distances + c, in_row), _mm256_castsi256_pd(in_row));
    const __m256d q =
        _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(m_minus_2, d), row_sum), _mm256_loadu_pd(row.row_sums + c));
    const __m256d take = _mm256_and_pd(_mm256_castsi256_pd(in_row), _mm256_cmp_pd(q, best_q0, _CMP_LT_OQ));
    best_q0 = _mm256_blendv_pd(best_q0, q, take);
    best0 = _mm256_blendv_pd(best0, _mm256_castsi256_pd(column0), take);
    column0 = _mm256_add_epi64(column0, _mm256_set1_epi64x(4));
  }
  alignas(32) double lane_q[8];
  alignas(32) std::int64_t lane_best[8];
  alignas(32) std::int64_t lane_nan[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  _mm256_store_pd(lane_q, best_q0);
  _mm256_store_pd(lane_q + 4, best_q1);
  _mm256_store_pd(reinterpret_cast<double*>(lane_best), best0);
  _mm256_store_pd(reinterpret_cast<double*>(lane_best + 4), best1);
  // Lanes that took nothing still hold +inf with column -1.
  return reduce_lanes(lane_q, lane_best, lane_nan, 8);
}

}  // namespace vesk::detail
