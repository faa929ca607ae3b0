/*
 * Checks the Newick writer with table-driven gtest suites: branch lengths written to three
 * decimals, quoting of labels, and whole trees built from the leaf and inner helpers. Each
 * parameter struct pairs an input with the exact text expected. Each PrintTo overload gives gtest
 * a readable name for a failing case. Tree cases hold a function that builds the tree, so every
 * run writes a fresh tree owned by a unique_ptr.
 */
#include "vesk/newick.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "case_printing.hpp"
#include "tree_testing.hpp"

namespace vesk {
namespace {

using testing_support::inner;
using testing_support::leaf;
using testing_support::quoted;
using testing_support::shortest;
using testing_support::value_name;

// One rounding case: the double to write and the exact text write_branch_length must append for
// it.
struct LengthCase {
  double value;
  const char* text;
};

// Shows a failing case by the shortest text that reads back as its value, so that values close to
// each other stay distinct in the output.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << shortest(c.value); }

class ThreeDecimals : public testing::TestWithParam<LengthCase> {};

TEST_P(ThreeDecimals, Text) {
  // Starting from "x" rather than empty makes the test fail if write_branch_length replaces the
  // string instead of appending to it.
  std::string out = "x";
  write_branch_length(GetParam().value, out);
  EXPECT_EQ(out, std::string("x") + GetParam().text);
}

// Ties at the third decimal go to even: 0.0625 lies exactly between 0.062 and 0.063, so it becomes
// 0.062. Values that only look like ties round by their true binary value. Negative zero and tiny
// negatives keep a minus sign. Infinities are written as inf and -inf, and NaN prints as NaN
// whatever its sign. Each test is named by value_name of its value.
INSTANTIATE_TEST_SUITE_P(Rounding, ThreeDecimals,
                         testing::ValuesIn(std::vector<LengthCase>{
                             {1.5, "1.500"},
                             {0.0625, "0.062"},  // exactly halfway: to even
                             {0.1875, "0.188"},  // exactly halfway: to even
                             {1.0005, "1.000"},  // the double lies just below halfway
                             {0.0005, "0.001"},  // the double lies just above halfway
                             {2.0, "2.000"},
                             {0.1, "0.100"},
                             {123456.78949, "123456.789"},
                             {-2.25, "-2.250"},
                             {-0.0001, "-0.000"},  // keeps its sign
                             {1e21, "1000000000000000000000.000"},
                             {1e-300, "0.000"},
                             {9.9995, "9.999"},  // below halfway in binary
                             {0.0, "0.000"},
                             {-0.0, "-0.000"},
                             {std::numeric_limits<double>::infinity(), "inf"},
                             {-std::numeric_limits<double>::infinity(), "-inf"},
                             {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                             {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
                         }),
                         [](const auto& info) { return value_name(info.param.value); });

// DBL_MAX has 309 integer digits, so fixed notation with ".000" gives 313 characters. This shows
// that no exponent form or digit limit cuts it short.
TEST(ThreeDecimals, LargestDoubleHasAllItsDigits) {
  std::string out;
  write_branch_length(std::numeric_limits<double>::max(), out);
  EXPECT_EQ(out.size(), 309u + 4u);
  EXPECT_EQ(out.substr(0, 6), "179769");
  EXPECT_EQ(out.substr(out.size() - 4), ".000");
}

// One quoting case: the raw label and the exact text quote_newick_label must return.
struct QuoteCase {
  const char* name;
  const char* text;
};

// Prints the label through quoted, so that whitespace and control bytes in a failing case stay
// visible.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << quoted(c.name); }

class QuoteLabel : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteLabel, Text) { EXPECT_EQ(quote_newick_label(GetParam().name), GetParam().text); }

// Any ASCII or Unicode White_Space character, or any of ( ) , : ; [ ] { }, puts the whole label in
// single quotes. An inner apostrophe is doubled: "O'Brien" becomes 'O''Brien', and a lone '
// becomes four. Other punctuation, control bytes such as bell, and other non-space UTF-8 stay
// bare. The empty label stays empty.
INSTANTIATE_TEST_SUITE_P(Newick, QuoteLabel,
                         testing::ValuesIn(std::vector<QuoteCase>{
                             {"", ""},
                             {"Homo_sapiens", "Homo_sapiens"},
                             {"Homo sapiens", "'Homo sapiens'"},
                             {"tab\there", "'tab\there'"},
                             {"line\nbreak", "'line\nbreak'"},
                             {"vt\x0b", "'vt\x0b'"},
                             {"cr\r", "'cr\r'"},
                             {"next\xc2\x85line", "'next\xc2\x85line'"},  // U+0085
                             {"no\xc2\xa0"
                              "break",
                              "'no\xc2\xa0"
                              "break'"},                                            // U+00A0
                             {"ogham\xe1\x9a\x80", "'ogham\xe1\x9a\x80'"},          // U+1680
                             {"en\xe2\x80\x80quad", "'en\xe2\x80\x80quad'"},        // U+2000
                             {"hair\xe2\x80\x8a", "'hair\xe2\x80\x8a'"},            // U+200A
                             {"zero\xe2\x80\x8bwidth", "zero\xe2\x80\x8bwidth"},    // U+200B is not White_Space
                             {"ls\xe2\x80\xa8", "'ls\xe2\x80\xa8'"},                // U+2028
                             {"ps\xe2\x80\xa9", "'ps\xe2\x80\xa9'"},                // U+2029
                             {"narrow\xe2\x80\xaf", "'narrow\xe2\x80\xaf'"},        // U+202F
                             {"math\xe2\x81\x9f", "'math\xe2\x81\x9f'"},            // U+205F
                             {"ideo\xe3\x80\x80space", "'ideo\xe3\x80\x80space'"},  // U+3000
                             {"\xe3\x80\x81", "\xe3\x80\x81"},                      // U+3001, a comma of its own script
                             {"O'Brien", "'O''Brien'"},
                             {"'", "''''"},
                             {"a(b", "'a(b'"},
                             {"a)b", "'a)b'"},
                             {"a,b", "'a,b'"},
                             {"a:b", "'a:b'"},
                             {"a;b", "'a;b'"},
                             {"a[b", "'a[b'"},
                             {"a]b", "'a]b'"},
                             {"a{b", "'a{b'"},
                             {"a}b", "'a}b'"},
                             {"say\"hi\"=&#!", "say\"hi\"=&#!"},
                             {"bell\x07", "bell\x07"},
                             {"caf\xc3\xa9", "caf\xc3\xa9"},
                             {"\xf0\x9f\xa7\xac dna", "'\xf0\x9f\xa7\xac dna'"},
                         }));

// Builds a two-leaf inner node with its own length 0.5 and the given support as its label. It is
// used both as a root, where that length is dropped, and as a subtree, where it is written.
std::unique_ptr<TreeNode> with_support(std::uint64_t percent) {
  auto node = inner(leaf("A", 0.1), leaf("B", 0.25), 0.5);
  node->label = NodeLabel::support(percent);
  return node;
}

// One whole-tree case. make is a plain function pointer, which the capture-free lambdas in
// kTreeTexts convert to.
struct TreeTextCase {
  const char* name;
  std::unique_ptr<TreeNode> (*make)();
  const char* text;
};

void PrintTo(const TreeTextCase& c, std::ostream* os) { *os << c.name; }

// At the root no length is written, even a nonzero one on a lone leaf. A support label follows the
// closing parenthesis as an integer, including 0. A child without a length gets no colon. Lengths
// inside the tree are written exactly as write_branch_length writes them.
const TreeTextCase kTreeTexts[] = {
    {"lone_leaf_is_its_label", [] { return leaf("A", 3.0); }, "A"},
    {"lone_leaf_quoted", [] { return leaf("A B"); }, "'A B'"},
    {"root_length_never_written", [] { return inner(leaf("A", 1.5), leaf("B", 1.5), 0.0); }, "(A:1.500,B:1.500)"},
    {"support_label", [] { return with_support(87); }, "(A:0.100,B:0.250)87"},
    {"zero_support_label", [] { return with_support(0); }, "(A:0.100,B:0.250)0"},
    {"empty_label", [] { return inner(leaf("A", 0.1), leaf("B", 0.25)); }, "(A:0.100,B:0.250)"},
    {"support_below_the_root", [] { return inner(with_support(100), leaf("C", 1.0), 0.0); },
     "((A:0.100,B:0.250)100:0.500,C:1.000)"},
    {"child_without_length_has_no_colon", [] { return inner(inner(leaf("A"), leaf("B")), leaf("C", 2.0)); },
     "((A,B),C:2.000)"},
    {"non_finite_lengths",
     [] {
       // A negative length such as -0.5 is written as "-0.500" and is not rejected; inf, NaN and
       // -0.0 come out as in the rounding table.
       return inner(leaf("A", std::numeric_limits<double>::infinity()),
                    inner(leaf("B", std::numeric_limits<double>::quiet_NaN()), leaf("C", -0.0), -0.5));
     },
     "(A:inf,(B:NaN,C:-0.000):-0.500)"},
    {"right_deep", [] { return inner(leaf("A", 1), inner(leaf("B", 1), inner(leaf("C", 1), leaf("D", 1), 1), 1)); },
     "(A:1.000,(B:1.000,(C:1.000,D:1.000):1.000):1.000)"},
    {"left_deep", [] { return inner(inner(inner(leaf("A", 1), leaf("B", 1), 1), leaf("C", 1), 1), leaf("D", 1)); },
     "(((A:1.000,B:1.000):1.000,C:1.000):1.000,D:1.000)"},
};

class WriteNewick : public testing::TestWithParam<TreeTextCase> {};

// The unique_ptr returned by make() lives until the end of the full expression, so the reference
// passed to write_newick stays valid while the text is written.
TEST_P(WriteNewick, Text) { EXPECT_EQ(write_newick(*GetParam().make()), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Trees, WriteNewick, testing::ValuesIn(kTreeTexts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk
