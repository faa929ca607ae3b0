// What the distance tests start from: the alignment fixtures and the
// bit-for-bit comparison under their short names, and +inf as the core
// names it.
#pragma once

#include "alignment_fixtures.hpp"
#include "base/infinity.hpp"

namespace vesk {

using testing_support::make_msa;
using testing_support::random_rows;
using testing_support::same_bits;

}  // namespace vesk
