#include "vesk/neighbor_joining.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.hpp"

namespace vesk {
namespace detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Row sums and live bytes are read up to this many entries past the last
// column by the wide kernels.
constexpr std::uint64_t kPadding = 8;
constexpr std::uint64_t kPrefetchRows = 16;
// Column blocks per row for the pruned search: a row's small distances sit
// in few of them, so most of a surviving row is still skipped.
constexpr std::uint64_t kBlocks = 32;

constexpr std::uint64_t row_offset(std::uint64_t row) noexcept { return row == 0 ? 0 : condensed_index(row, 0); }

// The best pair found so far, by its place in the condensed rows.
struct Choice {
  bool found = false;
  bool q_is_nan = false;
  double q = 0.0;
  std::uint64_t row = 0;     // the larger index of the pair
  std::uint64_t column = 0;  // the smaller one
};

// The working set of one run. Slots are kept in "places": the condensed
// triangle, the row sums and the subtrees are indexed by place, and places
// keep the slots' ascending order, so that scanning places in order visits
// the candidates in the order the choice rule depends on. A joined-away slot
// leaves a dead place behind, its column set to +inf in every live row;
// once dead places make up an eighth of all places they are squeezed out
// in place, keeping the order, so the scans stream through compact rows and
// the memory stays that of the input matrix plus a few values per slot.
class JoiningState {
 public:
  JoiningState(DistanceMatrix& matrix, PairSearch search)
      : d_(matrix.values), search_(search), places_(matrix.size()), active_(matrix.size()) {
    const std::uint64_t n = matrix.size();
    if (d_.size() != condensed_size(n)) {
      panic("index out of range: " + std::to_string(d_.size()) + " distances for " + std::to_string(n) + " names");
    }
    row_sums_.assign(n + kPadding, 0.0);
    live_.assign(n + kPadding, 0);
    min_distance_.assign(n, kInfinity);
    subtrees_.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      // The matrix is ours: its names move into the leaves.
      subtrees_[i] = std::make_unique<TreeNode>(TreeNode::leaf(std::move(matrix.names[i]), i));
      live_[i] = 1;
    }
    next_id_ = n;
    // row_sums[j] = d(j, 0) + ... + d(j, n - 1) skipping j, one term at a
    // time in ascending order from 0.0. Row k supplies the first k terms of
    // its own sum and then term k of every sum below it, so walking rows in
    // order adds every sum's terms in ascending order while reading the
    // triangle once, front to back.
    for (std::uint64_t k = 0; k < n; ++k) {
      const double* row = d_.data() + row_offset(k);
      double own = 0.0;
      for (std::uint64_t c = 0; c < k; ++c) {
        own += row[c];
        if (!std::isfinite(row[c])) all_finite_ = false;
      }
      row_sums_[k] = own;
      for (std::uint64_t c = 0; c < k; ++c) row_sums_[c] += row[c];
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      if (!std::isfinite(row_sums_[k])) all_finite_ = false;
    }
    if (all_finite_) refresh_block_minima();
  }

  // Joins the best pair of the active slots (there must be at least 3).
  Result<void> join() {
    const double m = static_cast<double>(active_);
    const double m_minus_2 = m - 2.0;
    const Choice choice = all_finite_ && search_.pruned ? pruned_search(m_minus_2) : full_search(m_minus_2);
    if (!choice.found) return fail("No pair found");
    const std::uint64_t i = choice.row;
    const std::uint64_t j = choice.column;

    const double d = d_[row_offset(i) + j];
    const double l = d * 0.5 + (row_sums_[i] - row_sums_[j]) / (m_minus_2 + m_minus_2);
    // `> 0.0` sends a negative L, -0.0 and NaN alike to +0.0.
    const double length_i = l > 0.0 ? l : 0.0;
    const double rest = d - length_i;
    const double length_j = rest > 0.0 ? rest : 0.0;

    std::unique_ptr<TreeNode> from_i = take_subtree(i, "node i exists");
    std::unique_ptr<TreeNode> from_j = take_subtree(j, "node j exists");
    from_i->branch_length = length_i;
    from_j->branch_length = length_j;
    subtrees_[i] = std::make_unique<TreeNode>(TreeNode::join(std::move(from_i), std::move(from_j), next_id_, 0.0));
    next_id_ += 1;

    update_distances(i, j);
    if ((places_ - active_) * 8 >= places_) squeeze_out_dead_places();
    return {};
  }

  // Hangs the last two subtrees under the root; their distance is split in
  // half without clamping.
  Result<TreeNode> final_join() {
    if (active_ != 2) return fail("Expected 2 active nodes but found " + std::to_string(active_));
    std::uint64_t a = places_;
    std::uint64_t b = places_;
    for (std::uint64_t p = 0; p < places_; ++p) {
      if (live_[p] == 0) continue;
      if (a == places_) {
        a = p;
      } else {
        b = p;
        break;
      }
    }
    if (a == places_) panic("at least one active node");
    if (b == places_) panic("exactly two active nodes");
    const double h = d_[row_offset(b) + a] * 0.5;
    std::unique_ptr<TreeNode> from_a = take_subtree(a, "node i exists");
    std::unique_ptr<TreeNode> from_b = take_subtree(b, "node j exists");
    from_a->branch_length = h;
    from_b->branch_length = h;
    return TreeNode::join(std::move(from_a), std::move(from_b), next_id_, 0.0);
  }

 private:
  std::unique_ptr<TreeNode> take_subtree(std::uint64_t place, const char* missing) {
    if (place >= subtrees_.size() || subtrees_[place] == nullptr) panic(missing);
    return std::move(subtrees_[place]);
  }

  RowInput row_input(std::uint64_t row, double m_minus_2) const noexcept {
    return {d_.data() + row_offset(row), row_sums_.data(), live_.data(), m_minus_2, row_sums_[row]};
  }

  // What the sequential fold makes of one row's candidates. The fold keeps
  // the best so far and lets a candidate replace it unless Q >= best Q; that
  // test is false whenever a NaN is involved. So a NaN candidate always
  // replaces the best, the candidate after a NaN best always replaces it,
  // and after the row's last NaN the row acts as a plain first-minimum scan.
  struct RowResult {
    bool any = false;         // the row has live candidates
    bool reset = false;       // the row holds a NaN: what came before no longer matters
    bool tail_found = false;  // a candidate after the last NaN (or in a row without NaN)
    double tail_q = 0.0;      // the first smallest Q among those
    std::uint64_t tail_column = 0;
    std::uint64_t nan_column = 0;
  };

  RowResult scan_row(std::uint64_t row, double m_minus_2) const noexcept {
    RowResult result;
    if (all_finite_) {
      // No Q can be NaN: a plain first-minimum scan that skips the dead
      // columns through their +inf distance. Only when every Q of the row
      // overflowed to +inf does it find nothing, and the full rules decide.
      const FiniteRowInput finite{d_.data() + row_offset(row), row_sums_.data(), m_minus_2, row_sums_[row]};
      const SpanScan scan = scan_finite(search_.level, finite, row);
      if (scan.best >= 0) {
        result.any = true;
        result.tail_found = true;
        result.tail_q = scan.best_q;
        result.tail_column = static_cast<std::uint64_t>(scan.best);
        return result;
      }
    }
    const RowInput input = row_input(row, m_minus_2);
    SpanScan scan = scan_span(search_.level, input, 0, row);
    if (scan.last_nan >= 0) {
      result.any = true;
      result.reset = true;
      result.nan_column = static_cast<std::uint64_t>(scan.last_nan);
      // Only the candidates after the last NaN can win; they hold no NaN.
      scan = scan_span(search_.level, input, result.nan_column + 1, row);
    }
    if (scan.best >= 0) {
      result.any = true;
      result.tail_found = true;
      result.tail_q = scan.best_q;
      result.tail_column = static_cast<std::uint64_t>(scan.best);
    }
    return result;
  }

  // Every candidate, in visit order, folded exactly as the choice rule says.
  Choice full_search(double m_minus_2) const noexcept {
    if (!all_finite_) {
      const Choice after_nan = search_after_nan_row_sum(m_minus_2);
      if (after_nan.found) return after_nan;
    }
    Choice best;
    for (std::uint64_t row = 1; row < places_; ++row) {
      if (live_[row] == 0) continue;
      const RowResult r = scan_row(row, m_minus_2);
      if (!r.any) continue;
      if (r.reset) {
        best = r.tail_found ? Choice{true, false, r.tail_q, row, r.tail_column}
                            : Choice{true, true, 0.0, row, r.nan_column};
      } else if (!best.found || best.q_is_nan || r.tail_q < best.q) {
        best = Choice{true, false, r.tail_q, row, r.tail_column};
      }
    }
    return best;
  }

  // A NaN row sum makes every Q of its row and of its column NaN. With c
  // the highest live place whose row sum is NaN and p the last live place,
  // (p, c) is a NaN candidate, and only the candidates after it, the
  // columns of row p above c, can decide the fold. Once NaN has spread to
  // the row sums (as one saturated distance makes it do), each join then
  // costs one row instead of the whole triangle. Finds nothing when no live
  // row sum is NaN.
  Choice search_after_nan_row_sum(double m_minus_2) const noexcept {
    std::uint64_t last = places_;
    std::uint64_t before_last = places_;
    std::uint64_t nan_place = places_;
    for (std::uint64_t p = 0; p < places_; ++p) {
      if (live_[p] == 0) continue;
      if (std::isnan(row_sums_[p])) nan_place = p;
      before_last = last;
      last = p;
    }
    if (nan_place == places_ || before_last == places_) return {};
    // The last row itself NaN: its last candidate is the last NaN of all.
    if (nan_place == last) return Choice{true, true, 0.0, last, before_last};
    const RowInput input = row_input(last, m_minus_2);
    SpanScan scan = scan_span(search_.level, input, nan_place + 1, last);
    std::uint64_t nan_column = nan_place;
    if (scan.last_nan >= 0) {
      nan_column = static_cast<std::uint64_t>(scan.last_nan);
      scan = scan_span(search_.level, input, nan_column + 1, last);
    }
    if (scan.best >= 0) return Choice{true, false, scan.best_q, last, static_cast<std::uint64_t>(scan.best)};
    return Choice{true, true, 0.0, last, nan_column};
  }

  // With every live distance and row sum finite no Q is NaN, and the fold's
  // winner is the first smallest Q in visit order: the least (Q, row,
  // column), whatever order the candidates are looked at in. Rounding is
  // monotonic, so for columns whose live distances are at least dmin and
  // whose row sums are at most smax, ((M - 2) x dmin - row_sum) - smax,
  // built with the same operations as Q, is at most each of their Q. A row,
  // and then a block of a row's columns, whose bound cannot beat the best
  // pair found so far is skipped; the result is the full scan's.
  Choice pruned_search(double m_minus_2) {
    // The first live row has no candidates; every later live row has.
    bounds_.assign(places_, kInfinity);
    std::uint64_t first_live = places_;
    std::uint64_t first_row = places_;
    double largest_sum_below = -kInfinity;
    for (std::uint64_t row = 0; row < places_; ++row) {
      if (live_[row] == 0) continue;
      if (first_live == places_) {
        first_live = row;
      } else {
        bounds_[row] = ((m_minus_2 * min_distance_[row]) - row_sums_[row]) - largest_sum_below;
        if (first_row == places_ || bounds_[row] < bounds_[first_row]) first_row = row;
      }
      if (row_sums_[row] > largest_sum_below) largest_sum_below = row_sums_[row];
    }
    Choice best;
    if (first_row == places_) return best;
    const std::uint64_t n_blocks = (places_ + block_width_ - 1) / block_width_;
    for (std::uint64_t b = 0; b < n_blocks; ++b) {
      double largest = -kInfinity;
      const std::uint64_t end = std::min(places_, (b + 1) * block_width_);
      for (std::uint64_t c = b * block_width_; c < end; ++c) {
        if (live_[c] != 0 && row_sums_[c] > largest) largest = row_sums_[c];
      }
      block_sum_max_[b] = largest;
    }

    auto beats_best = [&](double q, std::uint64_t row, std::uint64_t column) {
      if (!best.found || q < best.q) return true;
      return q == best.q && (row < best.row || (row == best.row && column < best.column));
    };
    // A bound equal to the best Q can still hide an equal Q that comes
    // earlier: only a later row is then skipped.
    auto cannot_beat = [&](double bound, std::uint64_t row) {
      return best.found && (bound > best.q || (bound == best.q && row > best.row));
    };
    auto visit_row = [&](std::uint64_t row, bool every_block) {
      const std::uint64_t blocks_here = (row + block_width_ - 1) / block_width_;
      double* minima = block_min_.data() + row * kBlocks;
      const double* distances = d_.data() + row_offset(row);
      auto skipped = [&](std::uint64_t b) {
        return !every_block && cannot_beat(((m_minus_2 * minima[b]) - row_sums_[row]) - block_sum_max_[b], row);
      };
      double row_min = kInfinity;
      std::uint64_t b = 0;
      while (b < blocks_here) {
        if (skipped(b)) {
          if (minima[b] < row_min) row_min = minima[b];
          ++b;
          continue;
        }
        // Neighbouring blocks that survive too are scanned in one call: where
        // the bounds prune little (distances all alike), the cost per call
        // would otherwise dominate.
        std::uint64_t run_end = b + 1;
        while (run_end < blocks_here && !skipped(run_end)) ++run_end;
        const std::uint64_t begin = b * block_width_;
        const std::uint64_t end = std::min(row, run_end * block_width_);
        const FiniteRowInput run{distances + begin, row_sums_.data() + begin, m_minus_2, row_sums_[row]};
        const SpanScan scan = scan_finite(search_.level, run, end - begin);
        // The run's smallest distance bounds each of its blocks from below;
        // so does the block's old minimum, and the larger of two lower
        // bounds is the better one.
        for (std::uint64_t k = b; k < run_end; ++k) {
          minima[k] = run_end - b == 1 ? scan.min_distance : std::max(minima[k], scan.min_distance);
        }
        if (scan.min_distance < row_min) row_min = scan.min_distance;
        if (scan.best >= 0) {
          const std::uint64_t column = begin + static_cast<std::uint64_t>(scan.best);
          if (beats_best(scan.best_q, row, column)) best = Choice{true, false, scan.best_q, row, column};
        }
        b = run_end;
      }
      min_distance_[row] = row_min;
    };
    // The row with the smallest bound is likely to hold a good pair: scanning
    // it first lets the bounds skip most of the rest.
    visit_row(first_row, true);
    for (std::uint64_t row = first_live + 1; row < places_; ++row) {
      if (row == first_row || live_[row] == 0 || cannot_beat(bounds_[row], row)) continue;
      visit_row(row, false);
    }
    // Only Q overflowing to +inf everywhere leaves nothing found: the full
    // rules then decide which +inf comes first.
    if (!best.found) return full_search(m_minus_2);
    return best;
  }

  // Block b of a row holds its columns [b W, (b + 1) W) with W the block
  // width; every row has at most kBlocks blocks. Their smallest distances
  // are recomputed whenever the places are renumbered.
  void refresh_block_minima() {
    block_width_ = std::max<std::uint64_t>(16, ((places_ + kBlocks - 1) / kBlocks + 7) / 8 * 8);
    block_min_.assign(places_ * kBlocks, kInfinity);
    block_sum_max_.assign(kBlocks, -kInfinity);
    for (std::uint64_t row = 0; row < places_; ++row) {
      const double* distances = d_.data() + row_offset(row);
      double* minima = block_min_.data() + row * kBlocks;
      double row_min = kInfinity;
      for (std::uint64_t begin = 0; begin < row; begin += block_width_) {
        const std::uint64_t end = std::min(row, begin + block_width_);
        double smallest = kInfinity;
        for (std::uint64_t c = begin; c < end; ++c) smallest = std::min(smallest, distances[c]);
        minima[begin / block_width_] = smallest;
        row_min = std::min(row_min, smallest);
      }
      min_distance_[row] = row_min;
    }
  }

  double& at(std::uint64_t a, std::uint64_t b) noexcept {
    return a > b ? d_[row_offset(a) + b] : d_[row_offset(b) + a];
  }

  // The new node stands in place i; place j is joined away. The order of
  // the row-sum updates decides their last bits and is kept as written.
  void update_distances(std::uint64_t i, std::uint64_t j) {
    const double dij = d_[row_offset(i) + j];
    double sum_i = row_sums_[i] - dij;
    double smallest_i = kInfinity;
    bool finite = all_finite_;
    if (finite) std::fill_n(block_min_.begin() + static_cast<std::ptrdiff_t>(i * kBlocks), kBlocks, kInfinity);
    for (std::uint64_t k = 0; k < places_; ++k) {
      // Past j the pair's values sit in rows far apart: fetch a few rows
      // ahead so that the misses overlap.
      if (k > j && k + kPrefetchRows < places_) {
        const double* ahead = d_.data() + row_offset(k + kPrefetchRows);
        __builtin_prefetch(ahead + j, 1);
        __builtin_prefetch(ahead + i, 1);
      }
      if (live_[k] == 0 || k == i || k == j) continue;
      double& dik = at(i, k);
      double& djk_at = at(j, k);
      const double djk = djk_at;
      // Column j is dead from now on: +inf there keeps it out of the
      // finite scans (row j itself, k < j, is never read again).
      if (k > j) djk_at = kInfinity;
      const double u = ((dik + djk) - dij) * 0.5;
      sum_i = (sum_i - dik) + u;
      row_sums_[k] = ((row_sums_[k] - dik) - djk) + u;
      dik = u;
      // Row i is rewritten whole; a later row only gains u in column i, so
      // its smallest distances stay lower bounds after the min with u.
      if (finite) {
        if (k < i) {
          if (u < smallest_i) smallest_i = u;
          double& block_i = block_min_[i * kBlocks + k / block_width_];
          if (u < block_i) block_i = u;
        } else {
          if (u < min_distance_[k]) min_distance_[k] = u;
          double& block_k = block_min_[k * kBlocks + i / block_width_];
          if (u < block_k) block_k = u;
        }
      }
      if (!std::isfinite(u) || !std::isfinite(row_sums_[k])) finite = false;
    }
    d_[row_offset(i) + j] = kInfinity;
    row_sums_[i] = sum_i;
    min_distance_[i] = smallest_i;
    if (!std::isfinite(sum_i)) finite = false;
    row_sums_[j] = 0.0;
    live_[j] = 0;
    active_ -= 1;
    // Once a non-finite value is in play the pruned search is left for good.
    all_finite_ = finite;
  }

  // Moves the live places to the front, in order: row r of the compact
  // triangle is the r-th live row, holding the r - 1 live columns below it.
  // Every value moves to a position at or before the one it is read from,
  // and reads go front to back, so nothing is overwritten before it is read.
  void squeeze_out_dead_places() {
    std::vector<std::uint64_t> kept;
    kept.reserve(active_);
    for (std::uint64_t p = 0; p < places_; ++p) {
      if (live_[p] != 0) kept.push_back(p);
    }
    std::uint64_t first_dead = 0;
    while (first_dead < kept.size() && kept[first_dead] == first_dead) ++first_dead;
    for (std::uint64_t r = first_dead; r < kept.size(); ++r) {
      const std::uint64_t from = kept[r];
      const double* source = d_.data() + row_offset(from);
      double* target = d_.data() + row_offset(r);
      for (std::uint64_t c = 0; c < first_dead; ++c) target[c] = source[c];
      for (std::uint64_t c = first_dead; c < r; ++c) target[c] = source[kept[c]];
      row_sums_[r] = row_sums_[from];
      min_distance_[r] = min_distance_[from];
      subtrees_[r] = std::move(subtrees_[from]);
    }
    places_ = kept.size();
    for (std::uint64_t p = 0; p < live_.size(); ++p) {
      live_[p] = p < places_ ? 1 : 0;
      if (p >= places_) row_sums_[p] = 0.0;
    }
    if (all_finite_) refresh_block_minima();
  }

  std::vector<double>& d_;
  PairSearch search_;
  std::uint64_t places_;
  std::uint64_t active_;
  std::uint64_t next_id_ = 0;
  bool all_finite_ = true;
  std::vector<double> row_sums_;
  std::vector<std::uint8_t> live_;
  std::vector<double> min_distance_;
  std::vector<double> bounds_;
  std::uint64_t block_width_ = 16;
  std::vector<double> block_min_;      // kBlocks per place
  std::vector<double> block_sum_max_;  // per block: the largest live row sum among its columns
  std::vector<std::unique_ptr<TreeNode>> subtrees_;
};

}  // namespace

Result<TreeNode> neighbor_joining(DistanceMatrix matrix, PairSearch search) {
  const std::uint64_t n = matrix.size();
  if (n == 0) return fail("Empty distance matrix");
  if (n == 1) return TreeNode::leaf(std::move(matrix.names[0]), 0);
  JoiningState state(matrix, search);
  for (std::uint64_t join = 0; join + 2 < n; ++join) {
    Result<void> joined = state.join();
    if (!joined) return fail(std::move(joined).error());
  }
  return state.final_join();
}

}  // namespace detail

Result<TreeNode> neighbor_joining(DistanceMatrix matrix) {
  return detail::neighbor_joining(std::move(matrix), {best_simd_level(), true});
}

}  // namespace vesk
