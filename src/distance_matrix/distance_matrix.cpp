/*
 * Expands the condensed lower triangle into n full rows and sizes that triangle, stopping the
 * program when n(n - 1) overflows. Both conversions build their rows through expand_rows and
 * differ only in whether the names are moved and the condensed values released.
 */
#include "distance_matrix/distance_matrix.hpp"

namespace vesk {
namespace {

std::vector<std::vector<double>> expand_rows(const DistanceMatrix& matrix) {
  const std::uint64_t n = matrix.size();
  std::vector<std::vector<double>> rows;
  rows.reserve(n);
  for (std::uint64_t r = 0; r < n; ++r) {
    std::vector<double>& row = rows.emplace_back(n);
    // Row r, columns below r, is one contiguous run of the condensed values.
    const std::uint64_t start = row_offset(r);
    for (std::uint64_t k = 0; k < r; ++k) row[k] = matrix.values[start + k];
    row[r] = 0.0;
    // Columns above r are read from the mirrored pair, stored in row k's run at row_offset(k) + r,
    // so the expanded rows are symmetric.
    for (std::uint64_t k = r + 1; k < n; ++k) row[k] = matrix.values[condensed_index(r, k)];
  }
  return rows;
}

}  // namespace

std::uint64_t condensed_size(std::uint64_t n) {
  const std::uint64_t below = n == 0 ? 0 : n - 1;
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(n, below, &product)) {
    panic("distance matrix too large: n x (n - 1) overflows the unsigned machine word for n = " + std::to_string(n));
  }
  return product / 2;
}

FullDistanceMatrix into_full_matrix(DistanceMatrix matrix) {
  FullDistanceMatrix full{{}, expand_rows(matrix)};
  full.names = std::move(matrix.names);
  // Swapping with an empty vector releases the capacity as well as the size.
  std::vector<double>().swap(matrix.values);
  return full;
}

FullDistanceMatrix to_full_matrix(const DistanceMatrix& matrix) { return {matrix.names, expand_rows(matrix)}; }

}  // namespace vesk
