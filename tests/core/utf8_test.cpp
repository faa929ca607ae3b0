// Decoding and checking UTF-8: what counts as well-formed, and how far a
// malformed byte moves the decoder.
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  // What the decoder gives, one entry per step: the code point, or -1 for
  // a malformed byte (which moves it one byte on).
  std::vector<long> steps;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

const Utf8Case kUtf8Cases[] = {
    {"ascii", "aZ", {'a', 'Z'}},
    {"two_bytes", "\xc3\xa9", {0xE9}},
    {"three_bytes", "\xe2\x80\xa8", {0x2028}},
    {"four_bytes", "\xf0\x9f\x98\x80", {0x1F600}},
    {"largest", "\xf4\x8f\xbf\xbf", {0x10FFFF}},
    {"past_largest", "\xf4\x90\x80\x80", {-1, -1, -1, -1}},
    {"overlong_slash", "\xc0\xaf", {-1, -1}},
    {"overlong_space", "\xe0\x80\xa0", {-1, -1, -1}},
    {"surrogate", "\xed\xa0\x80", {-1, -1, -1}},
    {"stray_continuation",
     "\x80"
     "a",
     {-1, 'a'}},
    {"cut_short", "a\xe2\x80", {'a', -1, -1}},
    {"bad_continuation", "\xc3(", {-1, '('}},
    {"lead_f8", "\xf8\x88\x80\x80\x80", {-1, -1, -1, -1, -1}},
};

class Utf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesStepByStep) {
  const Utf8Case& c = GetParam();
  std::vector<long> steps;
  for (std::size_t at = 0; at < c.text.size();) {
    const std::optional<char32_t> code = next_code_point(c.text, at);
    steps.push_back(code ? static_cast<long>(*code) : -1);
  }
  EXPECT_EQ(steps, c.steps);
  const bool well_formed = std::find(c.steps.begin(), c.steps.end(), -1) == c.steps.end();
  if (well_formed) {
    std::string encoded;
    for (const long code : c.steps) append_utf8(static_cast<char32_t>(code), encoded);
    EXPECT_EQ(encoded, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk
