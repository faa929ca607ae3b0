// The ordered rows behind the pruned pair search of neighbor joining: per
// place, the pairs it owns in ascending order of an adjusted distance, and
// the search that walks them.
//
// The method. M is the active count (the code holds M - 2 as m_minus_2),
// d the distance of the pair of places p and c, and R_p, R_c their row
// sums, so that the choice rule's Q = (M - 2) d - R_p - R_c. Row sums
// shrink by about as much for every place at each join, so that once
// divided by M - 2 they hardly move between joins: with s_c a snapshot of
// R_c / (M - 2),
//
//   Q = (M - 2) (d - s_c) - R_p - (R_c - (M - 2) s_c),
//
// where the last term is small; E, its largest value over the live places,
// bounds all of them. A pair's key k is a float at most d - s_c
// (lower_key), and each list is ordered by key. As
//
//   Q >= (M - 2) k - R_p - E
//
// and the right side grows with k, that bound, lowered by a margin for the
// roundings (QBound), is a lower bound of the Q of a list's entry and of
// every later one. A search walks the lists in ascending order of their
// first entries' bounds, and a walk stops at the first entry whose bound
// cannot beat the least (Q, row, column) found so far. The snapshots are
// retaken, and every list ordered anew, each time the joining squeezes out
// its dead places, before they drift far.
//
// Every live pair is owned by its younger member: the places present at
// the last reordering count as made in place order, each new node as made
// after all of them, and it orders its row once, as the update writes it.
// A list keeps only a short prefix of the pairs it owns, with a lower bound
// of the keys left out, its tail; a walk that runs past the prefix while
// the tail's bound can still win looks at every owned pair and orders the
// list again with a longer prefix. A pair whose member was joined away
// stays in its list until a walk passes it: its key still lies below those
// after it, so a row whose first entry lost its member only gets a lower
// bound than it could have. Where the bounds cannot tell the pairs apart, a
// search gives up once its walks would cost more than the full scan.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "base/infinity.hpp"

namespace vesk::detail {

// The best pair found so far, by its place in the condensed rows.
struct PairChoice {
  bool found = false;
  bool q_is_nan = false;
  double q = 0.0;
  std::uint64_t row = 0;     // the larger place of the pair
  std::uint64_t column = 0;  // the smaller one
};

// What the search reads of the joining state, all indexed by place.
struct JoiningView {
  const double* distances;   // the condensed triangle over the places
  const double* row_sums;    // per place
  const std::uint8_t* live;  // 1 for a live place
  std::uint64_t places;
};

// Columns and key orders are 32-bit numbers, and the largest of each is a
// sentinel: kNoColumn stands for no place, above every column; kNoOrder for
// no key (it is the order of a NaN). The ordered rows serve at most
// kMostOrderedPlaces places, so that every column, and every count of
// places or entries of a list, stays below the sentinel; no matrix of more
// names fits in memory anyway.
inline constexpr std::uint32_t kNoColumn = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint32_t kNoOrder = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kMostOrderedPlaces = kNoColumn - 1;

// The key of a list that holds nothing and leaves nothing out, and of a
// dead place. No pair's key is +inf: keys are at most FLT_MAX.
inline constexpr float kNoKey = std::numeric_limits<float>::infinity();

// The share of its magnitude a difference is moved down by before it is
// rounded to a key (see lower_key).
inline constexpr double kKeyLowering = 0x1p-20;

inline double lowered_difference(double t) noexcept { return t - std::fabs(t) * kKeyLowering; }

// A float at most the real number that t, a rounded difference, stands
// for. t is within 2^-53 of it (relative); moving t down by 2^-20 of itself
// covers that and the at most 2^-23 the conversion to float moves it. A
// key is never subnormal (the tiny ones get -2^-98) and never above
// FLT_MAX, so that it stays a lower bound where subnormals read as zero.
inline float lower_key(double t) noexcept {
  if (t > 0x1p128) return FLT_MAX;
  if (std::fabs(t) < 0x1p-99) return -0x1p-98f;
  const double lowered = lowered_difference(t);
  if (lowered > FLT_MAX) return FLT_MAX;
  if (lowered < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(lowered);
}

// The biased exponents of the floats of magnitude in [2^-98, 2^100). A
// lowered difference that converts to one of them lies far from every
// special case of lower_key (2^-99, 2^128, FLT_MAX), which would give the
// conversion itself as its key.
inline constexpr std::uint32_t kLeastPlainExponent = std::bit_cast<std::uint32_t>(0x1p-98f) >> 23;
inline constexpr std::uint32_t kMostPlainExponent = std::bit_cast<std::uint32_t>(0x1p99f) >> 23;

// Whether the float with these bits has one of those exponents: a single
// unsigned comparison, as the exponents below the least wrap around to
// large numbers.
constexpr bool plain_key_bits(std::uint32_t bits) noexcept {
  return ((bits >> 23) & 0xFFu) - kLeastPlainExponent <= kMostPlainExponent - kLeastPlainExponent;
}

// An entry of an ordered row is its key's bits, reordered so that unsigned
// order is the float order (a negative float has every bit flipped, any
// other its sign bit), above the column: sorting entries sorts by key.
constexpr std::uint32_t order_of_bits(std::uint32_t bits) noexcept {
  return bits ^ ((0u - (bits >> 31)) | 0x80000000u);
}

inline std::uint32_t key_order(float key) noexcept { return order_of_bits(std::bit_cast<std::uint32_t>(key)); }

inline float order_key(std::uint32_t order) noexcept {
  return std::bit_cast<float>(order ^ (((order >> 31) - 1u) | 0x80000000u));
}

inline std::uint64_t make_entry(std::uint32_t order, std::uint64_t column) noexcept {
  return (std::uint64_t{order} << 32) | column;
}

inline float entry_key(std::uint64_t entry) noexcept { return order_key(static_cast<std::uint32_t>(entry >> 32)); }

inline std::uint32_t entry_column(std::uint64_t entry) noexcept { return static_cast<std::uint32_t>(entry); }

// The `length` least of the entries offered to it, one at a time, in
// ascending order, and the least key order among the others: one pass over
// a row keeps its prefix without sorting the row. Entries must be distinct.
class LeastEntries {
 public:
  void reset(std::uint64_t length) {
    length_ = length;
    if (held_.size() < length) held_.resize(length);
    size_ = 0;
    threshold_ = ~std::uint64_t{0};
    least_left_out_ = kNoOrder;
  }
  // Entries above at_most cannot be held: at least `length` entries up to
  // it will be offered.
  void seed(std::uint64_t at_most) {
    if (at_most < threshold_) threshold_ = at_most + 1;
  }
  void offer(std::uint64_t entry) {
    if (entry < threshold_) {
      hold(entry);
    } else {
      const auto order = static_cast<std::uint32_t>(entry >> 32);
      least_left_out_ = order < least_left_out_ ? order : least_left_out_;
    }
  }
  // Offers the columns first, first + 1, ... with the key orders given,
  // but for `skip` and, when `live` is given, the dead ones.
  void offer_orders(const std::uint32_t* orders, std::uint64_t first, std::uint64_t count, const std::uint8_t* live,
                    std::uint64_t skip);
  // Keys of a higher order than this are left out whatever their column.
  std::uint32_t threshold_order() const noexcept { return static_cast<std::uint32_t>(threshold_ >> 32); }
  void leave_out(std::uint32_t order) noexcept { least_left_out_ = order < least_left_out_ ? order : least_left_out_; }
  std::span<const std::uint64_t> held() const noexcept { return {held_.data(), size_}; }
  // kNoOrder when no entry was left out.
  std::uint32_t least_left_out() const noexcept { return least_left_out_; }

 private:
  // Inserts the entry in order; when the prefix is full its last entry
  // makes room and is left out.
  void hold(std::uint64_t entry) {
    std::uint64_t at = size_;
    if (size_ == length_) {
      at = size_ - 1;
      const auto order = static_cast<std::uint32_t>(held_[at] >> 32);
      least_left_out_ = order < least_left_out_ ? order : least_left_out_;
    } else {
      ++size_;
    }
    while (at > 0 && held_[at - 1] > entry) {
      held_[at] = held_[at - 1];
      --at;
    }
    held_[at] = entry;
    if (size_ == length_) threshold_ = held_[size_ - 1];
  }

  std::uint64_t length_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t threshold_ = 0;  // entries from here on cannot be held
  std::uint32_t least_left_out_ = 0;
  std::vector<std::uint64_t> held_;  // the first size_ are held
};

// Bounds are lowered by this share of the magnitudes they are made of: far
// more than the few roundings of Q, of the bound and of E can move them.
inline constexpr double kBoundMargin = 0x1p-44;

// The bound of the method, (M - 2) k - R_p - E, for joins with
// M - 2 = m_minus_2.
struct QBound {
  double m_minus_2;
  double excess;      // E
  double magnitudes;  // |E| + (M - 2) max |s_c| + 2 max |R_c|, and a little for underflow

  // A lower bound of the Q of every pair a place with row sum own_sum owns
  // whose key is at least `key`. Each rounding, of Q, of E, of the key's
  // difference and of this bound, moves a value by at most 2^-53 of the
  // magnitudes the margin is made of, which it covers hundreds of times.
  double operator()(float key, double own_sum) const noexcept {
    const double scaled = m_minus_2 * static_cast<double>(key);
    const double rough = (scaled - own_sum) - excess;
    return rough - kBoundMargin * (std::fabs(scaled) + (std::fabs(own_sum) + magnitudes));
  }
};

// The lists of every place and the search over them, as the method at the
// top of this file tells. Memory: the snapshots and a few values per place,
// and the lists, which start at a short prefix per place and grow only
// within a share of the triangle's pairs (the constants of
// ordered_rows.cpp give both). Used only while every live distance and row
// sum is finite.
class OrderedRows {
 public:
  // Orders every row of the triangle for joins with M - 2 = m_minus_2.
  OrderedRows(const JoiningView& view, double m_minus_2);

  // The least (Q, row, column) over every live pair, Q computed as the
  // choice rule computes it. Finds nothing when that Q would be +inf (only
  // an overflow gives it) or when the values are too large for the bounds'
  // margins, for the full rules to decide.
  PairChoice find_best(const JoiningView& view, double m_minus_2);
  // Whether the last find_best found nothing because its walks would have
  // cost more than a full scan: the bounds cannot tell the pairs apart.
  bool gave_up() const noexcept { return gave_up_; }

  // What the update tells of the new row sums: their largest excess over
  // M - 2 times their snapshot, E, and their largest magnitude.
  struct Tally {
    double excess = -kInfinity;
    double largest_sum = 0.0;

    // Takes in the row sum of a place with the snapshot given.
    void add(double row_sum, double m_minus_2, double snapshot) noexcept {
      const double over = row_sum - m_minus_2 * snapshot;
      excess = over > excess ? over : excess;
      const double size = std::fabs(row_sum);
      largest_sum = size > largest_sum ? size : largest_sum;
    }
  };

  // The update of one join as the joining makes it: begin_update before it
  // writes anything, with m_minus_2 the M - 2 of the next join; then, for
  // every live place k other than the pair, its distance to the new node at
  // new_distances()[k] and its new row sum through tally; then record_join,
  // with place i holding the new node and place j dead.
  void begin_update(const JoiningView& view, std::uint64_t i, std::uint64_t j, double m_minus_2);
  double* new_distances() noexcept { return new_distances_.data(); }
  void tally(Tally& tally, std::uint64_t place, double row_sum) const noexcept {
    tally.add(row_sum, excess_m_minus_2_, snapshot_[place]);
  }
  void record_join(const JoiningView& view, std::uint64_t i, std::uint64_t j, Tally tally);

  // A squeeze, which orders every list anew: each place in ascending order,
  // once its row and row sum stand at their new place; kept[r] is the old
  // place of place r, and every place is live.
  void begin_reordering(std::span<const std::uint64_t> kept, double m_minus_2);
  void reorder_place(const JoiningView& view, std::uint64_t place);
  void finish_reordering();

 private:
  struct Walk;
  // The check of every bound (vesk/ordered_rows_check.hpp) reads the lists
  // as they stand.
  friend struct BoundsCheck;

  float key_of(double distance, std::uint64_t column) const noexcept { return lower_key(distance - snapshot_[column]); }
  void start_ordering(std::uint64_t places, double m_minus_2);
  void set_snapshot(std::uint64_t place, double row_sum) noexcept;
  void refresh_excess(const JoiningView& view, double m_minus_2);
  Tally fresh_tally(const JoiningView& view, double m_minus_2) const noexcept;
  bool owns(const JoiningView& view, std::uint64_t place, std::uint64_t column) const noexcept;
  void take_list(std::uint64_t place, LeastEntries& least);
  void refresh_head(std::uint64_t place) noexcept;
  std::uint64_t bound_rows(const Walk& walk);
  bool collect_candidates(const Walk& walk, std::uint64_t first);
  void walk_row(std::uint64_t place, Walk& walk);
  std::uint64_t walk_entries(std::uint64_t place, Walk& walk, bool& stopped);
  void drop_walked(const JoiningView& view, std::uint64_t place, std::uint64_t walked_to);
  void extend_row(std::uint64_t place, Walk& walk);
  void seed_from_old_list(const double* row, std::uint64_t place);
  void seed_new_row(const JoiningView& view, std::uint64_t i, std::uint64_t j);
  void order_new_row(const JoiningView& view, std::uint64_t i);
  void note_row_sum(std::uint64_t place, double row_sum) noexcept { tally(tally_, place, row_sum); }
  void offer_run(const double* distances, std::uint64_t first, std::uint64_t count, const std::uint8_t* live,
                 std::uint64_t skip, LeastEntries& least);
  PairChoice give_up() noexcept;
  bool magnitudes_in_range(const Tally& tally) const noexcept;
  QBound bound_of(double m_minus_2, const Tally& tally) const noexcept;

  std::uint64_t prefix_length_;
  std::uint64_t ordered_places_ = 0;  // places present at the last reordering
  std::uint64_t next_age_ = 0;
  std::uint64_t entry_budget_ = 0;  // the most entries all lists may hold together
  std::uint64_t stored_ = 0;
  bool gave_up_ = false;
  // E and the magnitudes of the values its margins are made of, for joins
  // with M - 2 = excess_m_minus_2_.
  double excess_m_minus_2_ = 0.0;
  Tally tally_;                    // E and the largest |R_c| over the live places
  double largest_snapshot_ = 0.0;  // the largest |s_c| since the last reordering
  std::vector<double> snapshot_;
  std::vector<std::uint64_t> age_;
  std::vector<std::vector<std::uint64_t>> lists_;
  std::vector<std::uint32_t> begin_;  // first entry still in a list
  std::vector<float> tail_;           // lower bound of the keys left out; +inf when none
  std::vector<float> head_key_;       // key of the first entry, else the tail; +inf for a dead place
  std::vector<double> bound_;
  std::vector<std::uint64_t> candidates_;
  LeastEntries new_row_;
  std::vector<double> new_distances_;
  LeastEntries least_;
  std::vector<std::uint32_t> orders_;
  // During a reordering: the old place of each place, and the new place of
  // each old one (kNoColumn for a dead one).
  std::vector<std::uint64_t> kept_;
  std::vector<std::uint32_t> new_place_;
  std::vector<std::uint32_t> seed_columns_;
};

}  // namespace vesk::detail
