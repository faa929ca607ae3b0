// The numbers the system's environment settings hold (VESK_NUM_THREADS,
// OMP_NUM_THREADS, VESK_MIN_STACK).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::detail {

// Whole value an optional single "+" and one or more decimal digits, within
// the unsigned 64-bit range.
std::optional<std::uint64_t> parse_setting_number(std::string_view text);

}  // namespace vesk::detail
