#include "vesk/neighbor_joining.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/infinity.hpp"
#include "base/panic.hpp"
#include "vesk/ordered_rows.hpp"
#include "vesk/ordered_rows_check.hpp"

namespace vesk {
namespace detail {
namespace {

constexpr std::uint64_t kPrefetchRows = 16;
// Dead places are squeezed out once they make up this share of all places.
constexpr std::uint64_t kSqueezeShare = 4;
// Once the ordered rows gave up on a join, this many joins go straight to
// the full scan: pairs the bounds could not tell apart stay alike.
constexpr std::uint64_t kSkipsAfterGivingUp = 8;

using Choice = PairChoice;

// The working set of one run. Slots are kept in "places": the condensed
// triangle, the row sums and the subtrees are indexed by place, and places
// keep the slots' ascending order, so that scanning places in order visits
// the candidates in the order the choice rule depends on. A joined-away slot
// leaves a dead place behind, its column set to +inf in every live row;
// once dead places make up a quarter of all places they are squeezed out
// in place, keeping the order, so the scans stream through compact rows and
// the memory stays that of the input matrix plus a few values per slot.
// While every value is finite the pair of each join comes from the ordered
// rows, and the full scan decides only what they leave open.
class JoiningState {
 public:
  JoiningState(DistanceMatrix& matrix, PairSearch search)
      : d_(matrix.values), search_(search), places_(matrix.size()), active_(matrix.size()) {
    const std::uint64_t n = matrix.size();
    if (d_.size() != condensed_size(n)) {
      panic("index out of range: " + std::to_string(d_.size()) + " distances for " + std::to_string(n) + " names");
    }
    row_sums_.assign(n + kRowScanPadding, 0.0);
    live_.assign(n + kRowScanPadding, 0);
    subtrees_.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      // The matrix is ours: its names move into the leaves.
      subtrees_[i] = std::make_unique<TreeNode>(TreeNode::leaf(std::move(matrix.names[i]), i));
      live_[i] = 1;
    }
    next_id_ = n;
    sum_rows();
    if (all_finite_ && search_.pruned && n >= 3 && n <= kMostOrderedPlaces) {
      rows_.emplace(view(), static_cast<double>(n) - 2.0);
    }
  }

  // Joins the best pair of the active slots (there must be at least 3).
  Result<void> join(JoinCounts& counts) {
    const double m_minus_2 = static_cast<double>(active_) - 2.0;
    const Choice choice = choose_pair(m_minus_2, counts);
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
    if ((places_ - active_) * kSqueezeShare >= places_) squeeze_out_dead_places();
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

  // row_sums[j] = d(j, 0) + ... + d(j, n - 1) skipping j, one term at a
  // time in ascending order from 0.0. Row k supplies the first k terms of
  // its own sum and then term k of every sum below it, so walking rows in
  // order adds every sum's terms in ascending order while reading the
  // triangle once, front to back.
  void sum_rows() {
    for (std::uint64_t k = 0; k < places_; ++k) {
      const double* row = d_.data() + row_offset(k);
      double own = 0.0;
      for (std::uint64_t c = 0; c < k; ++c) {
        own += row[c];
        if (!std::isfinite(row[c])) all_finite_ = false;
      }
      row_sums_[k] = own;
      for (std::uint64_t c = 0; c < k; ++c) row_sums_[c] += row[c];
    }
    for (std::uint64_t k = 0; k < places_; ++k) {
      if (!std::isfinite(row_sums_[k])) all_finite_ = false;
    }
  }

  // The ordered rows while they can tell the pairs apart, the full scan
  // for what they leave open: the same pair either way.
  Choice choose_pair(double m_minus_2, JoinCounts& counts) {
    Choice choice;
    if (rows_ && search_.check_bounds && !bounds_hold(*rows_, view(), m_minus_2)) {
      panic("a bound of the ordered rows exceeds a Q");
    }
    if (rows_ && skip_ordered_ == 0) {
      choice = rows_->find_best(view(), m_minus_2);
      if (rows_->gave_up()) skip_ordered_ = kSkipsAfterGivingUp;
    } else if (skip_ordered_ > 0) {
      --skip_ordered_;
    }
    if (choice.found) {
      ++counts.ordered;
      return choice;
    }
    ++counts.full_scan;
    return full_search(m_minus_2);
  }

  JoiningView view() const noexcept { return {d_.data(), row_sums_.data(), live_.data(), places_}; }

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

    // Takes the scan's first smallest Q as the row's tail; false when the
    // scan found no candidate.
    bool take_tail(const SpanScan& scan) noexcept {
      if (scan.best < 0) return false;
      any = true;
      tail_found = true;
      tail_q = scan.best_q;
      tail_column = static_cast<std::uint64_t>(scan.best);
      return true;
    }
  };

  RowResult scan_row(std::uint64_t row, double m_minus_2) const noexcept {
    RowResult result;
    if (all_finite_) {
      // No Q can be NaN: a plain first-minimum scan that skips the dead
      // columns through their +inf distance. Only when every Q of the row
      // overflowed to +inf does it find nothing, and the full rules decide.
      const FiniteRowInput finite{d_.data() + row_offset(row), row_sums_.data(), m_minus_2, row_sums_[row]};
      if (result.take_tail(scan_finite(search_.level, finite, row))) return result;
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
    result.take_tail(scan);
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

  // The new node stands in place i; place j is joined away. The order of
  // the row-sum updates decides their last bits and is kept as written.
  void update_distances(std::uint64_t i, std::uint64_t j) {
    const double dij = d_[row_offset(i) + j];
    double sum_i = row_sums_[i] - dij;
    bool finite = all_finite_;
    OrderedRows* rows = rows_ ? &*rows_ : nullptr;
    double* new_distances = nullptr;
    OrderedRows::Tally tally;
    if (rows != nullptr) {
      rows->begin_update(view(), i, j, static_cast<double>(active_) - 3.0);
      new_distances = rows->new_distances();
    }
    for (std::uint64_t k = 0; k < places_; ++k) {
      // Past j the pair's values sit in rows far apart: fetch a few rows
      // ahead so that the misses overlap.
      if (k > j && k + kPrefetchRows < places_) {
        const double* ahead = d_.data() + row_offset(k + kPrefetchRows);
        __builtin_prefetch(ahead + j, 1);
        __builtin_prefetch(ahead + i, 1);
      }
      if (live_[k] == 0 || k == i || k == j) continue;
      double& dik = d_[condensed_index(i, k)];
      double& djk_at = d_[condensed_index(j, k)];
      const double djk = djk_at;
      // Column j is dead from now on: +inf there keeps it out of the
      // finite scans (row j itself, k < j, is never read again).
      if (k > j) djk_at = kInfinity;
      const double u = ((dik + djk) - dij) * 0.5;
      sum_i = (sum_i - dik) + u;
      row_sums_[k] = ((row_sums_[k] - dik) - djk) + u;
      dik = u;
      if (rows != nullptr) {
        new_distances[k] = u;
        rows->tally(tally, k, row_sums_[k]);
      }
      if (!std::isfinite(u) || !std::isfinite(row_sums_[k])) finite = false;
    }
    d_[row_offset(i) + j] = kInfinity;
    row_sums_[i] = sum_i;
    if (!std::isfinite(sum_i)) finite = false;
    row_sums_[j] = 0.0;
    live_[j] = 0;
    active_ -= 1;
    // Once a non-finite value is in play the pruned search is left for good.
    all_finite_ = finite;
    if (!finite) rows_.reset();
    if (rows_) rows_->record_join(view(), i, j, tally);
  }

  // Moves the live places to the front, in order: row r of the compact
  // triangle is the r-th live row, holding the r - 1 live columns below it.
  // The ordered rows are ordered anew along the way, each row just after it
  // was written, while it is still in the cache.
  void squeeze_out_dead_places() {
    std::vector<std::uint64_t> kept;
    kept.reserve(active_);
    for (std::uint64_t p = 0; p < places_; ++p) {
      if (live_[p] != 0) kept.push_back(p);
    }
    std::uint64_t first_dead = 0;
    while (first_dead < kept.size() && kept[first_dead] == first_dead) ++first_dead;
    // The moves read their sources through `kept`: the live bytes can
    // describe the new layout from the start.
    for (std::uint64_t p = 0; p < live_.size(); ++p) live_[p] = p < kept.size() ? 1 : 0;
    if (rows_) rows_->begin_reordering(kept, static_cast<double>(active_) - 2.0);
    const JoiningView squeezed{d_.data(), row_sums_.data(), live_.data(), kept.size()};
    for (std::uint64_t r = 0; r < kept.size(); ++r) {
      if (r >= first_dead) move_place(kept, first_dead, r);
      if (rows_) rows_->reorder_place(squeezed, r);
    }
    if (rows_) rows_->finish_reordering();
    places_ = kept.size();
    for (std::uint64_t p = places_; p < row_sums_.size(); ++p) row_sums_[p] = 0.0;
  }

  // Every value moves to a position at or before the one it is read from,
  // and rows move front to back, so nothing is overwritten before it is read.
  void move_place(const std::vector<std::uint64_t>& kept, std::uint64_t first_dead, std::uint64_t r) {
    const std::uint64_t from = kept[r];
    const double* source = d_.data() + row_offset(from);
    double* target = d_.data() + row_offset(r);
    for (std::uint64_t c = 0; c < first_dead; ++c) target[c] = source[c];
    for (std::uint64_t c = first_dead; c < r; ++c) target[c] = source[kept[c]];
    row_sums_[r] = row_sums_[from];
    subtrees_[r] = std::move(subtrees_[from]);
  }

  std::vector<double>& d_;
  PairSearch search_;
  std::uint64_t places_;
  std::uint64_t active_;
  std::uint64_t next_id_ = 0;
  bool all_finite_ = true;
  std::vector<double> row_sums_;
  std::vector<std::uint8_t> live_;
  std::optional<OrderedRows> rows_;
  std::uint64_t skip_ordered_ = 0;  // joins left that go straight to the full scan
  std::vector<std::unique_ptr<TreeNode>> subtrees_;
};

}  // namespace

Result<TreeNode> neighbor_joining(DistanceMatrix matrix, PairSearch search) {
  JoinCounts counts;
  return neighbor_joining(std::move(matrix), search, counts);
}

Result<TreeNode> neighbor_joining(DistanceMatrix matrix, PairSearch search, JoinCounts& counts) {
  const std::uint64_t n = matrix.size();
  if (n == 0) return fail("Empty distance matrix");
  if (n == 1) return TreeNode::leaf(std::move(matrix.names[0]), 0);
  JoiningState state(matrix, search);
  for (std::uint64_t join = 0; join + 2 < n; ++join) {
    Result<void> joined = state.join(counts);
    if (!joined) return fail(std::move(joined).error());
  }
  return state.final_join();
}

}  // namespace detail

Result<TreeNode> neighbor_joining(DistanceMatrix matrix) {
  return detail::neighbor_joining(std::move(matrix), {best_simd_level(), true});
}

}  // namespace vesk
