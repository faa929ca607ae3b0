#include "base/double_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "base/panic.hpp"

namespace vesk {

void write_shortest_double(double value, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  // Scientific form without a precision gives the shortest digits that read
  // back as the value ("1e+23", "5e-324", "-2.5e+00"). The fixed form would
  // not do: for a large value it writes the exact binary value's digits
  // (1e23 as 99999999999999991611392), which are no shorter and not the
  // shortest round-trip digits. The digits are laid out positionally here.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc{}) panic("shortest scientific text does not fit its buffer");
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int n_digits = static_cast<int>(digits.size());
  if (exponent >= n_digits - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n_digits - 1)), '0');
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

}  // namespace vesk
