// How the parameterised tests print their cases: a SIMD level by its name,
// a case's text on one line, and a double as its shortest text or as part
// of a test name. CTest names a case without a name generator by what the
// case prints, so what prints here must fit on one line and tell the case.
#pragma once

#include <charconv>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "base/simd_level.hpp"

namespace vesk {

// In the enum's namespace, where gtest's printer looks for it. Every test
// file that has gtest print a SimdLevel includes this header, so that all
// of them print it alike.
inline void PrintTo(SimdLevel level, std::ostream* os) { *os << simd_level_name(level); }

}  // namespace vesk

namespace vesk::testing_support {

// text in double quotes, printable ASCII as it is and every other byte as an
// escape (\n, \t, \r or \xhh). gtest's own string printer adds a second line
// for UTF-8 text, which the listing CTest reads would split.
inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The shortest text that reads back as value: "0.1", "1e+300", "-0", "-nan".
inline std::string shortest(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The same text as a test name, which allows only letters, digits and '_':
// "0_1", "1e300", "minus_0", "1e_minus_07". Distinct values keep distinct
// names, the two signs of NaN included.
inline std::string value_name(double value) {
  std::string name;
  for (const char c : shortest(value)) {
    if (c == '-') {
      name += name.empty() ? "minus_" : "_minus_";
    } else if (c == '.') {
      name += '_';
    } else if (c != '+') {
      name += c;
    }
  }
  return name;
}

}  // namespace vesk::testing_support
