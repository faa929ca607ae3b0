#include "vesk/newick.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tree_testing.hpp"

namespace vesk {
namespace {

using testing_support::inner;
using testing_support::leaf;

struct LengthCase {
  double value;
  const char* text;
};

class ThreeDecimals : public testing::TestWithParam<LengthCase> {};

TEST_P(ThreeDecimals, Text) {
  std::string out = "x";
  write_branch_length(GetParam().value, out);
  EXPECT_EQ(out, std::string("x") + GetParam().text);
}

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
                         }));

TEST(ThreeDecimals, LargestDoubleHasAllItsDigits) {
  std::string out;
  write_branch_length(std::numeric_limits<double>::max(), out);
  EXPECT_EQ(out.size(), 309u + 4u);
  EXPECT_EQ(out.substr(0, 6), "179769");
  EXPECT_EQ(out.substr(out.size() - 4), ".000");
}

struct QuoteCase {
  const char* name;
  const char* text;
};

class QuoteLabel : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteLabel, Text) { EXPECT_EQ(quote_newick_label(GetParam().name), GetParam().text); }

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

TEST(WriteNewick, LoneLeafIsItsLabel) {
  EXPECT_EQ(write_newick(*leaf("A", 3.0)), "A");
  EXPECT_EQ(write_newick(*leaf("A B")), "'A B'");
}

TEST(WriteNewick, RootLengthNeverWritten) {
  EXPECT_EQ(write_newick(*inner(leaf("A", 1.5), leaf("B", 1.5), 0.0)), "(A:1.500,B:1.500)");
}

TEST(WriteNewick, LabelsOfInternalNodes) {
  auto with_support = [](std::uint64_t percent) {
    auto node = inner(leaf("A", 0.1), leaf("B", 0.25), 0.5);
    node->label = NodeLabel::support(percent);
    return node;
  };
  EXPECT_EQ(write_newick(*with_support(87)), "(A:0.100,B:0.250)87");
  EXPECT_EQ(write_newick(*with_support(0)), "(A:0.100,B:0.250)0");
  EXPECT_EQ(write_newick(*inner(leaf("A", 0.1), leaf("B", 0.25))), "(A:0.100,B:0.250)");
  auto deeper = inner(with_support(100), leaf("C", 1.0), 0.0);
  EXPECT_EQ(write_newick(*deeper), "((A:0.100,B:0.250)100:0.500,C:1.000)");
}

TEST(WriteNewick, ChildWithoutLengthHasNoColon) {
  EXPECT_EQ(write_newick(*inner(inner(leaf("A"), leaf("B")), leaf("C", 2.0))), "((A,B),C:2.000)");
}

TEST(WriteNewick, NonFiniteLengths) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_newick(*inner(leaf("A", inf),
                                inner(leaf("B", std::numeric_limits<double>::quiet_NaN()), leaf("C", -0.0), -0.5))),
            "(A:inf,(B:NaN,C:-0.000):-0.500)");
}

TEST(WriteNewick, RightDeepAndLeftDeepShapes) {
  auto right_deep = inner(leaf("A", 1), inner(leaf("B", 1), inner(leaf("C", 1), leaf("D", 1), 1), 1));
  EXPECT_EQ(write_newick(*right_deep), "(A:1.000,(B:1.000,(C:1.000,D:1.000):1.000):1.000)");
  auto left_deep = inner(inner(inner(leaf("A", 1), leaf("B", 1), 1), leaf("C", 1), 1), leaf("D", 1));
  EXPECT_EQ(write_newick(*left_deep), "(((A:1.000,B:1.000):1.000,C:1.000):1.000,D:1.000)");
}

}  // namespace
}  // namespace vesk
