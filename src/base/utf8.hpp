// UTF-8 text: decoding one code point at a time and encoding a code point.
// Well-formed means what the standard allows: the shortest form, no
// surrogate, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The code point that starts at text[at], moving `at` past it. A byte that
// does not start a well-formed sequence (a stray continuation byte, an
// overlong form, a surrogate, a value past U+10FFFF, a sequence cut short)
// gives nothing and moves `at` by that one byte. `at` must be below
// text.size().
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) noexcept;

// Appends the encoding of a code point that is not a surrogate and not
// past U+10FFFF.
void append_utf8(char32_t c, std::string& out);

}  // namespace vesk
