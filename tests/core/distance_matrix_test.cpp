/*
 * These tests cover the condensed distance matrix. It stores each pair (i, j) with i > j once, row
 * by row, at condensed_index, and condensed_size gives how many values n names need. get mirrors
 * the upper half onto the lower and reads the diagonal as 0. Both full expansions give a symmetric
 * square matrix with the names kept.
 */
#include "distance_matrix/distance_matrix.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// The six values in condensed order are (1,0)=1, (2,0)=2, (2,1)=3, (3,0)=4, (3,1)=5 and (3,2)=6.
DistanceMatrix four_names() { return DistanceMatrix{{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, {"a", "b", "c", "d"}}; }

TEST(CondensedIndex, RowByRowOrder) {
  const std::pair<int, int> order[] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
  for (std::uint64_t k = 0; k < 6; ++k) {
    EXPECT_EQ(condensed_index(order[k].first, order[k].second), k);
    EXPECT_EQ(condensed_index(order[k].second, order[k].first), k);
  }
  // (1, 3) is read as (3, 1): row 3 starts at 3 * 2 / 2 = 3, and column 1 makes it 4.
  EXPECT_EQ(condensed_index(1, 3), 4u);
}

TEST(CondensedSize, StopsWhenTheProductOverflows) {
  EXPECT_EQ(condensed_size(0), 0u);
  EXPECT_EQ(condensed_size(1), 0u);
  EXPECT_EQ(condensed_size(4), 6u);
  // For n = 2^32, n(n - 1) / 2 = (2^32 - 1) * 2^31 still fits in 64 bits. One more leaf makes the
  // product pass 2^64, and that throws Panic.
  EXPECT_EQ(condensed_size(std::uint64_t{1} << 32), ((std::uint64_t{1} << 32) - 1) << 31);
  testing::internal::CaptureStderr();
  EXPECT_THROW(condensed_size((std::uint64_t{1} << 32) + 1), Panic);
  testing::internal::GetCapturedStderr();
}

TEST(DistanceMatrix, GetAndSet) {
  DistanceMatrix matrix = four_names();
  EXPECT_EQ(matrix.get(2, 1), matrix.get(1, 2));
  EXPECT_EQ(matrix.get(2, 2), 0.0);
  // Setting the diagonal changes nothing stored, since there is no slot for it.
  matrix.set(2, 2, 5.0);
  EXPECT_EQ(matrix.values, four_names().values);
  matrix.set(0, 3, 9.0);
  EXPECT_EQ(matrix.get(3, 0), 9.0);
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)matrix.get(0, 4), Panic);
  EXPECT_THROW(matrix.set(4, 1, 1.0), Panic);
  testing::internal::GetCapturedStderr();
}

TEST(DistanceMatrix, ExpansionsAreSymmetric) {
  const DistanceMatrix matrix = four_names();
  const FullDistanceMatrix copied = to_full_matrix(matrix);
  EXPECT_EQ(matrix.values.size(), 6u);  // still whole for neighbor joining
  const std::vector<std::vector<double>> expected = {{0.0, 1.0, 2.0, 4.0},
                                                     {1.0, 0.0, 3.0, 5.0},
                                                     {2.0, 3.0, 0.0, 6.0},
                                                     {4.0, 5.0, 6.0, 0.0}};
  EXPECT_EQ(copied.matrix, expected);
  EXPECT_EQ(copied.names, matrix.names);
  const FullDistanceMatrix moved = into_full_matrix(four_names());
  EXPECT_EQ(moved.matrix, expected);
  EXPECT_EQ(moved.names, matrix.names);
}

}  // namespace
}  // namespace vesk
