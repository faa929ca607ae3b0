/*
 * Decodes UTF-8 one sequence at a time, rejecting every ill-formed start after a single byte, and
 * encodes a code point into its one to four bytes.
 */
#include "base/utf8.hpp"

namespace vesk {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t smallest = 0;  // below it the same code point had a shorter form
  if (lead < 0x80) {
    at += 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, smallest = 0x10000;
  } else {
    at += 1;
    return std::nullopt;
  }
  // Since at is below text.size(), the subtraction cannot wrap; a lead 0xC3 as the last byte needs
  // 2 but has 1.
  if (length > text.size() - at) {
    at += 1;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) {
      at += 1;
      return std::nullopt;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // Overlong C0 80 builds c = 0, below smallest 0x80; ED A0 80 builds (0x0D << 6 | 0x20) << 6 =
  // 0xD800, a surrogate.
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    at += 1;
    return std::nullopt;
  }
  at += length;
  return c;
}

void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // For U+10FFFF, c >> 18 is 4, so the lead byte is 0xF4.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace vesk
