#include "vesk/ordered_rows_check.hpp"

#include <algorithm>
#include <vector>

#include "distance_matrix/distance_matrix.hpp"

namespace vesk::detail {

// Reads the lists of the ordered rows as they stand, and changes nothing.
struct BoundsCheck {
  static bool all(const OrderedRows& rows, const JoiningView& view, double m_minus_2) {
    // The tally a search with this M - 2 would refresh to.
    const OrderedRows::Tally tally =
        m_minus_2 == rows.excess_m_minus_2_ ? rows.tally_ : rows.fresh_tally(view, m_minus_2);
    // Out of range the search is not used.
    if (!rows.magnitudes_in_range(tally)) return true;
    const QBound bound = rows.bound_of(m_minus_2, tally);
    std::vector<std::uint8_t> held(view.places, 0);
    for (std::uint64_t p = 0; p < view.places; ++p) {
      if (view.live[p] != 0 && !row(rows, view, bound, p, held)) return false;
    }
    return true;
  }

  // held is all zeros on the way in and, when the row's keys are its pairs',
  // on the way out.
  static bool row(const OrderedRows& rows, const JoiningView& view, const QBound& bound, std::uint64_t place,
                  std::vector<std::uint8_t>& held) {
    auto distance = [&](std::uint64_t c) { return view.distances[condensed_index(place, c)]; };
    const std::vector<std::uint64_t>& list = rows.lists_[place];
    for (std::uint64_t k = rows.begin_[place]; k < list.size(); ++k) {
      const std::uint32_t c = entry_column(list[k]);
      if (!rows.owns(view, place, c)) continue;
      if (entry_key(list[k]) != rows.key_of(distance(c), c)) return false;
      held[c] = 1;
    }
    const double own_sum = view.row_sums[place];
    const float head = rows.head_key_[place];
    const float tail = rows.tail_[place];
    bool hold = true;
    for (std::uint64_t c = 0; c < view.places; ++c) {
      if (c == place || !rows.owns(view, place, c)) continue;
      const std::uint64_t larger = std::max(place, c);
      const std::uint64_t smaller = std::min(place, c);
      const double q = ((bound.m_minus_2 * distance(c)) - view.row_sums[larger]) - view.row_sums[smaller];
      if (!(bound(rows.key_of(distance(c), c), own_sum) <= q)) hold = false;
      if (head == kNoKey || !(bound(head, own_sum) <= q)) hold = false;
      if (held[c] == 0 && (tail == kNoKey || !(bound(tail, own_sum) <= q))) hold = false;
      held[c] = 0;
    }
    return hold;
  }
};

bool bounds_hold(const OrderedRows& rows, const JoiningView& view, double m_minus_2) {
  return BoundsCheck::all(rows, view, m_minus_2);
}

}  // namespace vesk::detail
