#include "lib/double_text.hpp"

#include <charconv>
#include <cmath>

#include "lib/panic.hpp"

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
  // Fixed format without a precision gives the shortest digits that round-trip.
  // The longest such text is 5e-324's: "0." with 323 zeros and a 5, plus a sign.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc{}) panic("shortest fixed-point text does not fit its buffer");
  out.append(buffer, end);
}

}  // namespace vesk
