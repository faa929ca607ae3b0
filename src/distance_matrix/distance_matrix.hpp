// Pairwise distances held as the strict lower triangle, row by row: the pair
// (i, j) with i != j at condensed_index(i, j). The diagonal is 0.0 and has no
// storage. Neighbor joining consumes this form and updates it in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/panic.hpp"

namespace vesk {

// Where row r starts: its pairs (r, 0), ..., (r, r - 1) follow in order
// after the r(r - 1)/2 pairs of the rows above it. (Row 0 holds none; the
// product is 0 there too.)
constexpr std::uint64_t row_offset(std::uint64_t row) noexcept { return ((row - 1) * row) / 2; }

// The position of the pair (i, j), i != j, whichever is the larger:
// a + b(b - 1)/2 with a = min(i, j), b = max(i, j).
constexpr std::uint64_t condensed_index(std::uint64_t i, std::uint64_t j) noexcept {
  return i > j ? row_offset(i) + j : row_offset(j) + i;
}

struct FullDistanceMatrix {
  std::vector<std::string> names;
  std::vector<std::vector<double>> matrix;  // n rows of n values, +0.0 on the diagonal
};

struct DistanceMatrix {
  std::vector<double> values;  // n(n - 1)/2 entries
  std::vector<std::string> names;

  std::uint64_t size() const noexcept { return names.size(); }

  double get(std::uint64_t i, std::uint64_t j) const {
    if (i == j) return 0.0;
    return values[checked_index(i, j)];
  }
  void set(std::uint64_t i, std::uint64_t j, double value) {
    if (i == j) return;
    values[checked_index(i, j)] = value;
  }

 private:
  std::uint64_t checked_index(std::uint64_t i, std::uint64_t j,
                              std::source_location where = std::source_location::current()) const {
    const std::uint64_t at = condensed_index(i, j);
    // max(i, j) >= n always lands at or past the end; the second test also
    // catches indices whose condensed position wrapped around.
    if (at >= values.size() || i >= size() || j >= size()) {
      panic("index out of range: pair (" + std::to_string(i) + ", " + std::to_string(j) + ") of a " +
                std::to_string(size()) + "-name distance matrix",
            where);
    }
    return at;
  }
};

// n x (n - 1) must fit the unsigned machine word; otherwise the matrix cannot
// exist and the call stops. Returns the number of condensed values.
std::uint64_t condensed_size(std::uint64_t n);

// Expands to n rows of n values. into_full_matrix moves the names and frees
// the condensed values; to_full_matrix copies the names and leaves the
// matrix intact (the tree is still built from it).
FullDistanceMatrix into_full_matrix(DistanceMatrix matrix);
FullDistanceMatrix to_full_matrix(const DistanceMatrix& matrix);

}  // namespace vesk
