// The cubic part of neighbor joining: scanning one row of the condensed
// matrix for the candidate pair with the smallest Q. Every kernel evaluates
// Q = ((M - 2) x d - row_sum_i) - row_sum_j with exactly these three
// roundings in this order, so a wide kernel and the scalar one agree to the
// bit; the wide ones only run when the CPU reports the instructions, and
// their files include nothing but this header, which defines no inline
// function that code compiled for wide instructions could emit.
#pragma once

#include <cstdint>

#include "base/simd_level.hpp"

namespace vesk::detail {

// The wide kernels load a row's row sums and live bytes a whole vector, up
// to 8 columns, at a time without a mask: both must be readable this many
// entries past the row's last column.
inline constexpr std::uint64_t kRowScanPadding = 8;

// One row of candidates: the larger index of every pair is the row, the
// columns are the smaller indices. Columns whose live byte is 0 belong to
// joined-away slots and are no candidates.
struct RowInput {
  const double* distances;   // d(row, c) for c in the row's columns
  const double* row_sums;    // row sum of column c; readable kRowScanPadding past the row's end
  const std::uint8_t* live;  // 1 for a live column, 0 else; readable kRowScanPadding past the row's end
  double m_minus_2;          // M - 2.0 with M the active count
  double row_sum;            // the row's own row sum
};

// What one scan of the columns [begin, end) found, over live columns only.
struct SpanScan {
  std::int64_t last_nan = -1;  // column of the last candidate whose Q is NaN
  std::int64_t best = -1;      // column of the first smallest non-NaN Q
  double best_q = 0.0;         // that Q (meaningful when best >= 0)
};

// The scan for a run whose live distances and row sums are all finite, so
// that no Q is NaN. Dead columns must hold the distance +inf, which makes
// their Q +inf; the live bytes are not read. `best` is the first column
// with the smallest Q below +inf (-1 when every Q is +inf, which only an
// overflow gives: the caller then rescans with the full rules). `last_nan`
// stays -1.
struct FiniteRowInput {
  const double* distances;
  const double* row_sums;  // readable kRowScanPadding past the row's end
  double m_minus_2;
  double row_sum;
};

SpanScan scan_span_scalar(const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept;
SpanScan scan_span_avx2(const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept;
SpanScan scan_span_avx512(const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept;

SpanScan scan_finite_scalar(const FiniteRowInput& row, std::uint64_t end) noexcept;
SpanScan scan_finite_avx2(const FiniteRowInput& row, std::uint64_t end) noexcept;
SpanScan scan_finite_avx512(const FiniteRowInput& row, std::uint64_t end) noexcept;

// Columns [0, end) of a row under the finite precondition, and columns
// [begin, end) under the full rules, on the given level's kernel.
SpanScan scan_finite(SimdLevel level, const FiniteRowInput& row, std::uint64_t end) noexcept;
SpanScan scan_span(SimdLevel level, const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept;

// Folds the per-lane results of a wide kernel into one SpanScan: the
// smallest Q, the lowest column among equal ones (each lane already holds its
// own first smallest) and the highest NaN column.
SpanScan reduce_lanes(const double* best_q, const std::int64_t* best, const std::int64_t* last_nan, int lanes) noexcept;

}  // namespace vesk::detail
