/*
 * Accepts an optional "+" followed by decimal digits; any other character, empty text or a value
 * past 2^64−1 gives nothing.
 */
#include "base/setting_number.hpp"

namespace vesk::detail {

std::optional<std::uint64_t> parse_setting_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace vesk::detail
