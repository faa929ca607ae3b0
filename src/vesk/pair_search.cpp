/*
 * Runs one row's Q scan on the kernel chosen for the SIMD level, using scalar kernels whose
 * first-smallest and last-NaN results the wide ones must match. reduce_lanes folds a wide kernel's
 * per-lane results into one SpanScan.
 */
#include "vesk/pair_search.hpp"

#include "base/infinity.hpp"
#include "base/simd_dispatch.hpp"

namespace vesk::detail {

SpanScan scan_finite(SimdLevel level, const FiniteRowInput& row, std::uint64_t end) noexcept {
  return kernel_for(level, &scan_finite_scalar, &scan_finite_avx2, &scan_finite_avx512)(row, end);
}

SpanScan scan_span(SimdLevel level, const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept {
  return kernel_for(level, &scan_span_scalar, &scan_span_avx2, &scan_span_avx512)(row, begin, end);
}

SpanScan scan_span_scalar(const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept {
  SpanScan scan;
  for (std::uint64_t c = begin; c < end; ++c) {
    if (row.live[c] == 0) continue;
    const double d = row.distances[c];
    const double q = ((row.m_minus_2 * d) - row.row_sum) - row.row_sums[c];
    // A NaN Q fails this self-comparison; it is recorded as the last NaN column and never becomes
    // best.
    if (q != q) {
      scan.last_nan = static_cast<std::int64_t>(c);
    } else if (scan.best < 0 || q < scan.best_q) {
      scan.best = static_cast<std::int64_t>(c);
      scan.best_q = q;
    }
  }
  return scan;
}

SpanScan scan_finite_scalar(const FiniteRowInput& row, std::uint64_t end) noexcept {
  SpanScan scan;
  // Starting at +inf with a strict comparison means a +inf Q, as dead columns give, never becomes
  // best, so best stays -1 when every Q is +inf.
  double best_q = kInfinity;
  for (std::uint64_t c = 0; c < end; ++c) {
    const double d = row.distances[c];
    const double q = ((row.m_minus_2 * d) - row.row_sum) - row.row_sums[c];
    if (q < best_q) {
      best_q = q;
      scan.best = static_cast<std::int64_t>(c);
    }
  }
  scan.best_q = best_q;
  return scan;
}

SpanScan reduce_lanes(const double* best_q, const std::int64_t* best, const std::int64_t* last_nan,
                      int lanes) noexcept {
  SpanScan scan;
  for (int lane = 0; lane < lanes; ++lane) {
    if (last_nan[lane] > scan.last_nan) scan.last_nan = last_nan[lane];
    if (best[lane] < 0) continue;
    // Equal Qs go to the lower column, so the fold agrees with the scalar kernel's first smallest.
    if (scan.best < 0 || best_q[lane] < scan.best_q || (best_q[lane] == scan.best_q && best[lane] < scan.best)) {
      scan.best = best[lane];
      scan.best_q = best_q[lane];
    }
  }
  return scan;
}

}  // namespace vesk::detail
