#include "distance_matrix/build_distance_matrix.hpp"

#include <algorithm>
#include <cmath>

#include "base/analysis_error.hpp"
#include "base/large_pages.hpp"
#include "base/parallel_for.hpp"
#include "base/prefault_pages.hpp"
#include "distance_matrix/distance_formulas.hpp"
#include "distance_matrix/site_counts.hpp"
#include "distance_matrix/site_planes.hpp"

namespace vesk {
namespace {

// Two blocks of rows of about this size fit a core's second-level cache
// together, so the rows of a tile are read from memory once per tile.
constexpr std::uint64_t kBlockBytes = 256 * 1024;

// Enough tiles per pool thread that the last ones to finish leave little
// idle time, and few enough that claiming them costs nothing.
constexpr std::uint64_t kTilesPerThread = 8;

// The lower triangle of pairs is cut into square tiles of rows: tile (bi, bj)
// with bj <= bi holds the pairs (i, j), j < i, of row block bi against row
// block bj. Tiles write disjoint ranges of the values.
struct TileGrid {
  std::uint64_t block_rows;
  std::uint64_t n_blocks;

  std::uint64_t n_tiles() const { return n_blocks * (n_blocks + 1) / 2; }

  // The full tiles below the diagonal come first, (1,0), (2,0), (2,1), ...;
  // the diagonal tiles, which hold half as many pairs, come last, so that
  // the threads finishing last are given the smallest tiles.
  void blocks_of(std::uint64_t t, std::uint64_t& bi, std::uint64_t& bj) const {
    const std::uint64_t below = n_blocks * (n_blocks - 1) / 2;
    if (t >= below) {
      bi = bj = t - below;
      return;
    }
    bi = static_cast<std::uint64_t>((1.0 + std::sqrt(1.0 + 8.0 * static_cast<double>(t))) / 2.0);
    while (bi * (bi - 1) / 2 > t) --bi;
    while ((bi + 1) * bi / 2 <= t) ++bi;
    bj = t - bi * (bi - 1) / 2;
  }
};

TileGrid choose_tiles(std::uint64_t n, std::uint64_t row_bytes, std::uint64_t threads) {
  std::uint64_t block_rows = std::max<std::uint64_t>(1, kBlockBytes / std::max<std::uint64_t>(1, row_bytes));
  if (threads > 1) {
    // The fewest blocks whose triangle of tiles gives every thread its share.
    std::uint64_t blocks = 1;
    while (blocks * (blocks + 1) / 2 < kTilesPerThread * threads) ++blocks;
    block_rows = std::min(block_rows, (n + blocks - 1) / blocks);
  }
  block_rows = std::max<std::uint64_t>(1, std::min(block_rows, n));
  return TileGrid{block_rows, (n + block_rows - 1) / block_rows};
}

template <class CountPair>
void fill_values(DistanceInstance instance, const RateVariation& rates, std::uint64_t n, std::uint64_t row_bytes,
                 std::vector<double>& values, const CountPair& count_pair) {
  const TileGrid grid = choose_tiles(n, row_bytes, current_pool_size());
  parallel_for(grid.n_tiles(), [&](std::uint64_t tile) {
    std::uint64_t bi = 0;
    std::uint64_t bj = 0;
    grid.blocks_of(tile, bi, bj);
    const std::uint64_t i_begin = std::max<std::uint64_t>(1, bi * grid.block_rows);
    const std::uint64_t i_end = std::min(n, (bi + 1) * grid.block_rows);
    const std::uint64_t j_begin = bj * grid.block_rows;
    for (std::uint64_t i = i_begin; i < i_end; ++i) {
      // Row i's pairs (i, 0), (i, 1), ... are one contiguous run of values.
      double* row = values.data() + condensed_index(i, 0);
      const std::uint64_t j_end = std::min(i, (bj + 1) * grid.block_rows);
      for (std::uint64_t j = j_begin; j < j_end; ++j) {
        row[j] = distance_from_counts(instance, count_pair(i, j), rates);
      }
    }
  });
}

// The builder reads every row as n_sites codes; an Msa that breaks its own
// invariant cannot come out of the entry operations and stops the call.
void check_alignment(const Msa& msa, std::uint64_t n) {
  if (msa.sequences.size() != n) panic("alignment with different numbers of identifiers and rows");
  for (const CodeRow& row : msa.sequences) {
    if (row.size() != msa.n_sites) panic("alignment row of a length other than n_sites");
  }
}

// Packs every row once, in parallel. Zero-filling the values is one more
// index of the same loop: on a large matrix it takes as long as the packing,
// and one thread does it while the others pack. Its pages are already
// faulted in (prefault_pages), so it only writes.
detail::SitePlanes pack_rows(SimdLevel level, const Msa& msa, Alphabet alphabet, std::vector<double>& values,
                             std::uint64_t size) {
  const std::uint64_t n = msa.sequences.size();
  detail::SitePlanes planes(n, msa.n_sites, alphabet);
  const std::uint64_t pack_chunks = std::min<std::uint64_t>(n, 4 * current_pool_size());
  parallel_for(pack_chunks + 1, [&](std::uint64_t index) {
    if (index == 0) {
      values.assign(size, 0.0);
      return;
    }
    const std::uint64_t chunk = index - 1;
    for (std::uint64_t r = chunk * n / pack_chunks; r < (chunk + 1) * n / pack_chunks; ++r) {
      if (!detail::pack_row(level, msa.sequences[r].data(), msa.n_sites, alphabet, planes.row(r))) {
        panic("residue code out of range for the " + std::string(alphabet_name(alphabet)) + " alphabet in row " +
              std::to_string(r));
      }
    }
  });
  return planes;
}

}  // namespace

DistanceMatrix build_distance_matrix(DistanceInstance instance, const Msa& msa, const RateVariation& rates) {
  DistanceMatrix matrix;
  matrix.names = msa.identifiers;
  const std::uint64_t n = matrix.names.size();
  const std::uint64_t size = condensed_size(n);
  if (n < 2) return matrix;
  check_alignment(msa, n);
  // The memory is taken before it is first touched, so that the advice
  // applies to its pages: neighbor joining reads the triangle down its
  // columns, one row apart, and on a large matrix large pages spare it most
  // of the address translation misses.
  matrix.values.reserve(size);
  advise_large_pages(matrix.values.data(), size * sizeof(double));
  // The values stay a plain vector, which neighbor joining takes as it is,
  // so sizing them zero-fills them on one thread. On fresh memory most of
  // that fill is the kernel faulting in and clearing every page; faulting
  // the pages in first, in pieces over the pool, leaves the fill its writes.
  prefault_pages(matrix.values.data(), size * sizeof(double));

  const CounterSet set = counter_set(instance);
  const Alphabet alphabet = instance_alphabet(instance);
  const std::uint8_t gap = gap_code(alphabet);
  if (!detail::planes_fit(msa.n_sites, alphabet)) {
    matrix.values.assign(size, 0.0);
    fill_values(instance, rates, n, msa.n_sites, matrix.values, [&](std::uint64_t i, std::uint64_t j) {
      return count_sites(set, msa.sequences[i], msa.sequences[j], gap);
    });
    return matrix;
  }

  const SimdLevel level = best_simd_level();
  const detail::SitePlanes planes = pack_rows(level, msa, alphabet, matrix.values, size);
  const detail::PairCounter count_pair = detail::pair_counter(level, alphabet, set);
  fill_values(instance, rates, n, planes.row_words() * 8, matrix.values, [&](std::uint64_t i, std::uint64_t j) {
    SiteCounts counts{};
    count_pair(planes.row(i), planes.row(j), planes.words(), counts);
    return counts;
  });
  return matrix;
}

}  // namespace vesk
