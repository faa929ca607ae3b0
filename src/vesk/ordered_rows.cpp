#include "vesk/ordered_rows.hpp"

#include <algorithm>

#include "base/infinity.hpp"
#include "distance_matrix/distance_matrix.hpp"

namespace vesk::detail {
namespace {

// Entries kept per list when it is ordered. A walk mostly stops at the
// first or the second; a list whose prefix runs out grows. On inputs of
// fewer names, where a row is cheap to extend, a single entry does better.
constexpr std::uint64_t kPrefixLength = 2;
constexpr std::uint64_t kSmallPrefixLength = 1;
constexpr std::uint64_t kFewestForFullPrefix = 512;
// A list that has shown it needs more than its prefix is ordered anew with
// this many times the entries it still held, so that a row that keeps
// running out of its prefix is soon long enough.
constexpr std::uint64_t kPrefixGrowth = 2;
// Lists grow only while all of them together hold fewer entries than one
// per this many pairs of the triangle; an entry is as large as a distance.
constexpr std::uint64_t kPairsPerListEntry = 4;
// A list gives its memory back once its capacity exceeds kSlackShare times
// what it holds plus kSlackEntries: a list that grew and is then ordered
// anew with a short prefix does not keep its long one, while a short list
// is not reallocated for a few entries more or less at every reordering.
constexpr std::uint64_t kSlackShare = 2;
constexpr std::uint64_t kSlackEntries = 8;
// A search counts its work in entries walked, and gives up once the work
// exceeds what the full scan would cost in the same unit: about one entry
// per kPairsPerEntry pairs, which the full scan streams through several per
// instruction while a walk jumps from list to list, and kScanCostPerRow
// for setting up each row's scan and folding its lanes.
constexpr std::uint64_t kPairsPerEntry = 40;
constexpr std::uint64_t kScanCostPerRow = 3;
// Walking a row costs this many entries on top of those it walks: its
// bound, its place among the candidates, and its head refreshed.
constexpr std::uint64_t kRowWalkCost = 2;
// Extending a row reads the pairs it owns in column order, where a walk
// jumps: this many of them cost about one entry walked.
constexpr std::uint64_t kColumnsPerEntry = 4;
// Beyond these magnitudes the margins could overflow: the full rules decide.
constexpr double kLargestMagnitude = 0x1p900;
// Rows are turned into keys this many columns at a time; once the prefix
// is full, most runs hold no key that could enter it.
constexpr std::uint64_t kOrderBlock = 64;
// What new_distances() holds where the update writes nothing: far above
// any key that could enter a prefix, and well inside the keys' range.
constexpr double kFarDistance = 0x1p99;

// The key orders of a run of distances less their columns' snapshots, and
// the least of them. Where every key comes out plain (plain_key_bits),
// lower_key would have taken none of its special cases and gives the same
// keys; `plain` is false, leaving the run to lower_key, when some key lies
// outside (a difference beyond the float range converts to an infinity, as
// IEC 60559 has it). Two loops without a branch, which the compiler turns
// into wide instructions.
struct KeyRun {
  bool plain;
  std::uint32_t least;
};

KeyRun fast_key_orders(const double* distances, const double* snapshots, std::uint32_t* orders,
                       std::uint64_t count) noexcept {
  for (std::uint64_t c = 0; c < count; ++c) {
    const double t = distances[c] - snapshots[c];
    orders[c] = std::bit_cast<std::uint32_t>(static_cast<float>(lowered_difference(t)));
  }
  std::uint32_t outside = 0;
  std::uint32_t least = kNoOrder;
  for (std::uint64_t c = 0; c < count; ++c) {
    const std::uint32_t bits = orders[c];
    outside |= static_cast<std::uint32_t>(!plain_key_bits(bits));
    const std::uint32_t order = order_of_bits(bits);
    orders[c] = order;
    least = order < least ? order : least;
  }
  return {outside == 0, least};
}

}  // namespace

// One search: the best pair so far and what every bound is made of.
struct OrderedRows::Walk {
  const JoiningView& view;
  QBound bound;
  std::uint64_t budget;  // the work a full scan would cost, one unit per entry walked
  std::uint64_t work;
  PairChoice best;

  // The candidates' order: the least (Q, row, column) wins.
  bool beats_best(double q, std::uint64_t row, std::uint64_t column) const noexcept {
    if (!best.found || q < best.q) return true;
    return q == best.q && (row < best.row || (row == best.row && column < best.column));
  }
  // A bound of pairs whose rows are all at least `row`. A bound equal to the
  // best Q can still hide an equal Q that comes earlier: only a later row
  // is then ruled out.
  bool cannot_beat(double bound, std::uint64_t row) const noexcept {
    return best.found && (bound > best.q || (bound == best.q && row > best.row));
  }
  // The pair's Q exactly as the choice rule computes it, row being the
  // larger place.
  void offer(double distance, std::uint64_t row, std::uint64_t column) noexcept {
    const double q = ((bound.m_minus_2 * distance) - view.row_sums[row]) - view.row_sums[column];
    if (beats_best(q, row, column)) best = PairChoice{true, false, q, row, column};
  }
};

void LeastEntries::offer_orders(const std::uint32_t* orders, std::uint64_t first, std::uint64_t count,
                                const std::uint8_t* live, std::uint64_t skip) {
  // Locals, not members, in the loop: most entries only meet the threshold.
  std::uint64_t threshold = threshold_;
  std::uint32_t least = least_left_out_;
  for (std::uint64_t c = 0; c < count; ++c) {
    const std::uint64_t column = first + c;
    if (column == skip || (live != nullptr && live[column] == 0)) continue;
    const std::uint64_t entry = make_entry(orders[c], column);
    if (entry < threshold) {
      hold(entry);
      threshold = threshold_;
    } else {
      least = orders[c] < least ? orders[c] : least;
    }
  }
  least_left_out_ = std::min(least_left_out_, least);
}

OrderedRows::OrderedRows(const JoiningView& view, double m_minus_2)
    : prefix_length_(view.places < kFewestForFullPrefix ? kSmallPrefixLength : kPrefixLength),
      snapshot_(view.places, 0.0),
      age_(view.places, 0),
      lists_(view.places),
      begin_(view.places, 0),
      tail_(view.places, kNoKey),
      head_key_(view.places, kNoKey),
      bound_(view.places, kInfinity),
      new_distances_(view.places, kFarDistance) {
  orders_.assign(kOrderBlock, 0);
  start_ordering(view.places, m_minus_2);
  for (std::uint64_t p = 0; p < view.places; ++p) reorder_place(view, p);
}

void OrderedRows::start_ordering(std::uint64_t places, double m_minus_2) {
  ordered_places_ = places;
  next_age_ = places;
  entry_budget_ = condensed_size(places) / kPairsPerListEntry;
  excess_m_minus_2_ = m_minus_2;
  tally_ = Tally{};
  largest_snapshot_ = 0.0;
}

void OrderedRows::set_snapshot(std::uint64_t place, double row_sum) noexcept {
  snapshot_[place] = excess_m_minus_2_ > 0.0 ? row_sum / excess_m_minus_2_ : 0.0;
  largest_snapshot_ = std::max(largest_snapshot_, std::fabs(snapshot_[place]));
}

void OrderedRows::begin_reordering(std::span<const std::uint64_t> kept, double m_minus_2) {
  start_ordering(kept.size(), m_minus_2);
  kept_.assign(kept.begin(), kept.end());
  new_place_.assign(lists_.size(), kNoColumn);
  for (std::uint64_t r = 0; r < kept.size(); ++r) new_place_[kept[r]] = static_cast<std::uint32_t>(r);
}

// The lists of the places past the new end held seeds up to here.
void OrderedRows::finish_reordering() {
  for (std::uint64_t p = kept_.size(); p < lists_.size(); ++p) {
    stored_ -= lists_[p].size();
    std::vector<std::uint64_t>().swap(lists_[p]);
    tail_[p] = kNoKey;
    begin_[p] = 0;
    refresh_head(p);
  }
  kept_.clear();
}

// A place's old list, its columns renumbered and keyed with the new
// snapshots, tells how far its new prefix can reach: entries above the
// largest of `prefix_length_` of them can be turned away at once.
void OrderedRows::seed_from_old_list(const double* row, std::uint64_t place) {
  const std::uint64_t from = kept_[place];
  const std::vector<std::uint64_t>& old = lists_[from];
  std::uint64_t count = 0;
  std::uint64_t largest = 0;
  for (std::uint64_t k = begin_[from]; k < old.size() && count < prefix_length_; ++k) {
    const std::uint32_t column = new_place_[entry_column(old[k])];
    // Dead columns, and those above the place, are not in the new row.
    if (column >= place) continue;
    largest = std::max(largest, make_entry(key_order(key_of(row[column], column)), column));
    ++count;
  }
  if (count == prefix_length_) least_.seed(largest);
}

// After a reordering a place owns exactly the columns below it, all live.
void OrderedRows::reorder_place(const JoiningView& view, std::uint64_t place) {
  age_[place] = place;
  least_.reset(prefix_length_);
  set_snapshot(place, view.row_sums[place]);
  note_row_sum(place, view.row_sums[place]);
  const double* row = view.distances + row_offset(place);
  if (!kept_.empty()) seed_from_old_list(row, place);
  for (std::uint64_t begin = 0; begin < place; begin += kOrderBlock) {
    offer_run(row + begin, begin, std::min(kOrderBlock, place - begin), nullptr, place, least_);
  }
  take_list(place, least_);
}

// Offers the entries of the columns [first, first + count), whose
// distances are at `distances`, skipping the column `skip` and, when
// `live` is given, the dead ones.
void OrderedRows::offer_run(const double* distances, std::uint64_t first, std::uint64_t count, const std::uint8_t* live,
                            std::uint64_t skip, LeastEntries& least) {
  KeyRun run = fast_key_orders(distances, snapshot_.data() + first, orders_.data(), count);
  if (!run.plain) {
    run.least = kNoOrder;
    for (std::uint64_t c = 0; c < count; ++c) {
      orders_[c] = key_order(key_of(distances[c], first + c));
      run.least = std::min(run.least, orders_[c]);
    }
  }
  if (run.least > least.threshold_order()) {
    // The run's least order may be one of a column skipped: the bound of
    // the keys left out is then only lower than it could be.
    least.leave_out(run.least);
    return;
  }
  least.offer_orders(orders_.data(), first, count, live, skip);
}

void OrderedRows::begin_update(const JoiningView& view, std::uint64_t i, std::uint64_t j, double m_minus_2) {
  excess_m_minus_2_ = m_minus_2;
  new_row_.reset(prefix_length_);
  seed_new_row(view, i, j);
  new_distances_[i] = kFarDistance;
  new_distances_[j] = kFarDistance;
}

// The new node's row, from the distances the update wrote.
void OrderedRows::order_new_row(const JoiningView& view, std::uint64_t i) {
  for (std::uint64_t begin = 0; begin < view.places; begin += kOrderBlock) {
    const std::uint64_t count = std::min(kOrderBlock, view.places - begin);
    offer_run(new_distances_.data() + begin, begin, count, view.live, i, new_row_);
  }
}

// The new node's nearest places are most likely among those of the pair it
// is made of: their distances to the new node, computed as the update will
// compute them, tell how far the new row's prefix can reach.
void OrderedRows::seed_new_row(const JoiningView& view, std::uint64_t i, std::uint64_t j) {
  auto at = [&](std::uint64_t a, std::uint64_t b) { return view.distances[condensed_index(a, b)]; };
  const double dij = at(i, j);
  std::vector<std::uint32_t>& seen = seed_columns_;
  seen.clear();
  std::uint64_t largest = 0;
  for (const std::uint64_t member : {i, j}) {
    const std::vector<std::uint64_t>& list = lists_[member];
    for (std::uint64_t k = begin_[member]; k < list.size() && seen.size() < prefix_length_; ++k) {
      const std::uint32_t c = entry_column(list[k]);
      if (c == i || c == j || view.live[c] == 0 || std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
      seen.push_back(c);
      const double u = ((at(i, c) + at(j, c)) - dij) * 0.5;
      largest = std::max(largest, make_entry(key_order(key_of(u, c)), c));
    }
  }
  if (seen.size() == prefix_length_) new_row_.seed(largest);
}

void OrderedRows::record_join(const JoiningView& view, std::uint64_t i, std::uint64_t j, Tally tally) {
  age_[i] = next_age_++;
  set_snapshot(i, view.row_sums[i]);
  this->tally(tally, i, view.row_sums[i]);
  tally_ = tally;
  order_new_row(view, i);
  stored_ -= lists_[j].size();
  std::vector<std::uint64_t>().swap(lists_[j]);
  begin_[j] = 0;
  tail_[j] = kNoKey;
  refresh_head(j);
  take_list(i, new_row_);
}

// E and the magnitudes anew, for a search with another M - 2 than the
// update announced.
void OrderedRows::refresh_excess(const JoiningView& view, double m_minus_2) {
  excess_m_minus_2_ = m_minus_2;
  tally_ = fresh_tally(view, m_minus_2);
}

OrderedRows::Tally OrderedRows::fresh_tally(const JoiningView& view, double m_minus_2) const noexcept {
  Tally tally;
  for (std::uint64_t p = 0; p < view.places; ++p) {
    if (view.live[p] != 0) tally.add(view.row_sums[p], m_minus_2, snapshot_[p]);
  }
  return tally;
}

bool OrderedRows::owns(const JoiningView& view, std::uint64_t place, std::uint64_t column) const noexcept {
  return view.live[column] != 0 && age_[column] < age_[place];
}

void OrderedRows::take_list(std::uint64_t place, LeastEntries& least) {
  const std::span<const std::uint64_t> held = least.held();
  std::vector<std::uint64_t>& list = lists_[place];
  stored_ -= list.size();
  list.assign(held.begin(), held.end());
  if (list.capacity() > kSlackShare * held.size() + kSlackEntries) list.shrink_to_fit();
  stored_ += held.size();
  begin_[place] = 0;
  tail_[place] = least.least_left_out() == kNoOrder ? kNoKey : order_key(least.least_left_out());
  refresh_head(place);
}

void OrderedRows::refresh_head(std::uint64_t place) noexcept {
  const std::vector<std::uint64_t>& list = lists_[place];
  head_key_[place] = begin_[place] < list.size() ? entry_key(list[begin_[place]]) : tail_[place];
}

bool OrderedRows::magnitudes_in_range(const Tally& tally) const noexcept {
  return tally.largest_sum <= kLargestMagnitude && largest_snapshot_ <= kLargestMagnitude &&
         std::fabs(tally.excess) <= kLargestMagnitude;
}

QBound OrderedRows::bound_of(double m_minus_2, const Tally& tally) const noexcept {
  const double magnitudes =
      std::fabs(tally.excess) + m_minus_2 * largest_snapshot_ + 2.0 * tally.largest_sum + m_minus_2 * 0x1p-50;
  return {m_minus_2, tally.excess, magnitudes};
}

PairChoice OrderedRows::find_best(const JoiningView& view, double m_minus_2) {
  if (m_minus_2 != excess_m_minus_2_) refresh_excess(view, m_minus_2);
  if (!magnitudes_in_range(tally_)) return {};
  gave_up_ = false;
  const std::uint64_t pairs = view.places * (view.places - 1) / 2;
  const std::uint64_t budget = pairs / kPairsPerEntry + kScanCostPerRow * view.places;
  Walk walk{view, bound_of(m_minus_2, tally_), budget, 0, {}};
  const std::uint64_t first = bound_rows(walk);
  if (first == view.places) return {};
  // The row with the smallest bound is likely to hold a good pair: walking
  // it first lets the bounds rule out most of the rest. The rows that are
  // left are walked in ascending order of their bounds.
  walk_row(first, walk);
  if (!collect_candidates(walk, first)) return give_up();
  for (const std::uint64_t p : candidates_) {
    if (walk.work > walk.budget) return give_up();
    if (!walk.cannot_beat(bound_[p], p)) walk_row(p, walk);
  }
  if (!walk.best.found || walk.best.q == kInfinity) return {};
  return walk.best;
}

PairChoice OrderedRows::give_up() noexcept {
  gave_up_ = true;
  return {};
}

// Every live place's bound from its first entry (or its tail); returns the
// place with the least, or the count of places when no place owns a pair.
std::uint64_t OrderedRows::bound_rows(const Walk& walk) {
  const std::uint64_t places = walk.view.places;
  // A bound is finite or -inf: +inf marks a place that owns no pair.
  for (std::uint64_t p = 0; p < places; ++p) {
    bound_[p] = head_key_[p] == kNoKey ? kInfinity : walk.bound(head_key_[p], walk.view.row_sums[p]);
  }
  std::uint64_t first = 0;
  for (std::uint64_t p = 1; p < places; ++p) {
    if (bound_[p] < bound_[first]) first = p;
  }
  return places == 0 || bound_[first] == kInfinity ? places : first;
}

// The rows that can still beat the best, in ascending order of their
// bounds; false when there are too many to walk within the budget.
bool OrderedRows::collect_candidates(const Walk& walk, std::uint64_t first) {
  candidates_.clear();
  // What !walk.cannot_beat(bound, p) tests, in one comparison for most
  // places. The first place was walked to its end.
  const double q = walk.best.found ? walk.best.q : kInfinity;
  const std::uint64_t row = walk.best.found ? walk.best.row : ~std::uint64_t{0};
  bound_[first] = kInfinity;
  for (std::uint64_t p = 0; p < walk.view.places; ++p) {
    if (bound_[p] <= q && (bound_[p] < q || p <= row) && bound_[p] != kInfinity) candidates_.push_back(p);
  }
  // Each candidate costs at least its row's walk.
  if (walk.work + kRowWalkCost * candidates_.size() > walk.budget) return false;
  std::sort(candidates_.begin(), candidates_.end(), [&](std::uint64_t a, std::uint64_t b) {
    return bound_[a] < bound_[b] || (bound_[a] == bound_[b] && a < b);
  });
  return true;
}

void OrderedRows::walk_row(std::uint64_t place, Walk& walk) {
  walk.work += kRowWalkCost;
  bool stopped = false;
  const std::uint64_t walked_to = walk_entries(place, walk, stopped);
  drop_walked(walk.view, place, walked_to);
  if (!stopped && tail_[place] != kNoKey &&
      !walk.cannot_beat(walk.bound(tail_[place], walk.view.row_sums[place]), place)) {
    extend_row(place, walk);
  } else {
    refresh_head(place);
  }
}

// Offers the owned entries in key order until one's bound cannot beat the
// best (`stopped`) or the list ends; returns where the walk ended.
std::uint64_t OrderedRows::walk_entries(std::uint64_t place, Walk& walk, bool& stopped) {
  const JoiningView& view = walk.view;
  const std::vector<std::uint64_t>& list = lists_[place];
  const double own_sum = view.row_sums[place];
  std::uint64_t k = begin_[place];
  for (; k < list.size(); ++k) {
    const std::uint32_t column = entry_column(list[k]);
    ++walk.work;
    if (!owns(view, place, column)) continue;
    if (walk.cannot_beat(walk.bound(entry_key(list[k]), own_sum), place)) {
      stopped = true;
      break;
    }
    const std::uint64_t row = std::max<std::uint64_t>(place, column);
    const std::uint64_t col = std::min<std::uint64_t>(place, column);
    walk.offer(view.distances[row_offset(row) + col], row, col);
  }
  return k;
}

// The walked entries that lost a member go; the rest close up behind the
// first entry not walked, keeping their order.
void OrderedRows::drop_walked(const JoiningView& view, std::uint64_t place, std::uint64_t walked_to) {
  std::vector<std::uint64_t>& list = lists_[place];
  std::uint64_t kept_from = walked_to;
  for (std::uint64_t r = walked_to; r-- > begin_[place];) {
    if (owns(view, place, entry_column(list[r]))) list[--kept_from] = list[r];
  }
  begin_[place] = static_cast<std::uint32_t>(kept_from);
}

// The prefix ran out while the keys left out can still hold the best pair:
// every owned pair is offered, and the list is ordered anew with a longer
// prefix (within the memory budget), since it has shown it needs one.
void OrderedRows::extend_row(std::uint64_t place, Walk& walk) {
  const JoiningView& view = walk.view;
  walk.work += view.places / kColumnsPerEntry;
  const std::uint64_t held = lists_[place].size() - begin_[place];
  std::uint64_t length = std::max(prefix_length_, kPrefixGrowth * held);
  if (stored_ - lists_[place].size() + length > entry_budget_) length = std::max(prefix_length_, held);
  least_.reset(length);
  const double* row = view.distances + row_offset(place);
  for (std::uint64_t c = 0; c < place; ++c) {
    if (!owns(view, place, c)) continue;
    walk.offer(row[c], place, c);
    least_.offer(make_entry(key_order(key_of(row[c], c)), c));
  }
  // Only a node made after the last reordering owns pairs above it.
  if (age_[place] >= ordered_places_) {
    for (std::uint64_t c = place + 1; c < view.places; ++c) {
      if (!owns(view, place, c)) continue;
      const double d = view.distances[row_offset(c) + place];
      walk.offer(d, c, place);
      least_.offer(make_entry(key_order(key_of(d, c)), c));
    }
  }
  take_list(place, least_);
}

}  // namespace vesk::detail
