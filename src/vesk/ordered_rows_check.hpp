// The check of every bound the ordered rows stand on, which the joining runs
// before each join when PairSearch::check_bounds asks for it: a pass over
// every pair, for tests.
#pragma once

#include "vesk/ordered_rows.hpp"

namespace vesk::detail {

// Whether every owned pair's Q, as the choice rule computes it, is at least
// the bound of its key, of its list's first entry and, when its list does
// not hold it, of its list's tail, and whether every key held is its
// pair's: what the search stands on. The bounds are those a search for
// joins with M - 2 = m_minus_2 would use; where the magnitudes put the
// search out of use, they hold.
bool bounds_hold(const OrderedRows& rows, const JoiningView& view, double m_minus_2);

}  // namespace vesk::detail
