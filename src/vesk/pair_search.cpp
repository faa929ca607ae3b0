#include "vesk/pair_search.hpp"

#include <limits>

namespace vesk::detail {

std::string_view scan_kernel_name(ScanKernel kernel) noexcept {
  switch (kernel) {
    case ScanKernel::Avx512:
      return "avx512";
    case ScanKernel::Avx2:
      return "avx2";
    case ScanKernel::Scalar:
      break;
  }
  return "scalar";
}

std::vector<ScanKernel> available_scan_kernels() {
  std::vector<ScanKernel> kernels{ScanKernel::Scalar};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) kernels.push_back(ScanKernel::Avx2);
  if (__builtin_cpu_supports("avx512f")) kernels.push_back(ScanKernel::Avx512);
  return kernels;
}

ScanKernel best_scan_kernel() {
  static const ScanKernel best = available_scan_kernels().back();
  return best;
}

SpanScan scan_span_scalar(const RowInput& row, std::uint64_t begin, std::uint64_t end) noexcept {
  SpanScan scan;
  scan.min_distance = std::numeric_limits<double>::infinity();
  for (std::uint64_t c = begin; c < end; ++c) {
    if (row.live[c] == 0) continue;
    const double d = row.distances[c];
    const double q = ((row.m_minus_2 * d) - row.row_sum) - row.row_sums[c];
    if (d < scan.min_distance) scan.min_distance = d;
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
  double best_q = std::numeric_limits<double>::infinity();
  double smallest = std::numeric_limits<double>::infinity();
  for (std::uint64_t c = 0; c < end; ++c) {
    const double d = row.distances[c];
    const double q = ((row.m_minus_2 * d) - row.row_sum) - row.row_sums[c];
    if (d < smallest) smallest = d;
    if (q < best_q) {
      best_q = q;
      scan.best = static_cast<std::int64_t>(c);
    }
  }
  scan.best_q = best_q;
  scan.min_distance = smallest;
  return scan;
}

SpanScan reduce_lanes(const double* best_q, const std::int64_t* best, const std::int64_t* last_nan,
                      const double* min_distance, int lanes) noexcept {
  SpanScan scan;
  scan.min_distance = std::numeric_limits<double>::infinity();
  for (int lane = 0; lane < lanes; ++lane) {
    if (last_nan[lane] > scan.last_nan) scan.last_nan = last_nan[lane];
    if (min_distance[lane] < scan.min_distance) scan.min_distance = min_distance[lane];
    if (best[lane] < 0) continue;
    if (scan.best < 0 || best_q[lane] < scan.best_q || (best_q[lane] == scan.best_q && best[lane] < scan.best)) {
      scan.best = best[lane];
      scan.best_q = best_q[lane];
    }
  }
  return scan;
}

}  // namespace vesk::detail
