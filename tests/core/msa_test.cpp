/*
 * Tests the tables that turn each byte into a DNA or protein code, and the appending of rows to an
 * Msa. Plain reference functions, a switch and a string search, are compared with the tables at
 * all 256 byte values. Parameterised cases then encode whole texts through push_sequence for each
 * alphabet. Two more tests check that the first row fixes the length, and that a row of another
 * length is refused with a message and leaves the Msa as it was.
 */
#include "msa/msa.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "case_printing.hpp"

namespace vesk {
namespace {

// The code tables written out the plain way, byte by byte, to hold the
// constexpr tables to every one of the 256 byte values.
std::uint8_t reference_dna(unsigned char byte) {
  // Only A, C, G, T and U in either case and the gap have their own codes; every other byte,
  // including N and non-ASCII bytes, is 4.
  switch (byte) {
    case 'A':
    case 'a':
      return 0;
    case 'C':
    case 'c':
      return 1;
    case 'G':
    case 'g':
      return 2;
    case 'T':
    case 't':
    case 'U':
    case 'u':
      return 3;
    case '-':
      return 5;
    default:
      return 4;
  }
}

// Codes are indexes into the twenty-letter string, so A=0, R=1 and V=19; an unknown byte is 20 and
// the gap is 21.
std::uint8_t reference_protein(unsigned char byte) {
  static const std::string letters = "ARNDCQEGHILKMFPSTWYV";
  if (byte == '-') return 21;
  // Only ASCII a to z are folded, so bytes of 128 and above stay as they are and end up unknown.
  const unsigned char folded = (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
  const auto at = letters.find(static_cast<char>(folded));
  return at == std::string::npos ? 20 : static_cast<std::uint8_t>(at);
}

TEST(CodeTables, EveryByteValue) {
  // The counter is an int because an unsigned char would wrap after 255 and the loop would never
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    EXPECT_EQ(encode_dna(b), reference_dna(b)) << "byte " << byte;
    EXPECT_EQ(encode_protein(b), reference_protein(b)) << "byte " << byte;
  }
}

// Pushes the text as the only row of an empty Msa. EXPECT is used because gtest's ASSERT cannot
// appear in a function that returns a value. at(0) throws rather than reading past the end if the
// push was refused.
CodeRow encoded(const std::string& text, bool protein) {
  Msa msa;
  const auto result = protein ? push_sequence<ProteinCodes>(msa, "x", text) : push_sequence<DnaCodes>(msa, "x", text);
  EXPECT_TRUE(result.ok());
  return msa.sequences.at(0);
}

struct EncodeCase {
  std::string text;
  bool protein;
  CodeRow codes;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << (c.protein ? "Protein " : "DNA ") << testing_support::quoted(c.text);
}

class Encode : public testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, Codes) { EXPECT_EQ(encoded(GetParam().text, GetParam().protein), GetParam().codes); }

// The last two cases show that encoding works byte by byte: the two bytes of one non-ASCII
// character become two unknown codes in either alphabet.
INSTANTIATE_TEST_SUITE_P(
    Texts, Encode,
    testing::Values(EncodeCase{"ACGTU-", false, {0, 1, 2, 3, 3, 5}}, EncodeCase{"acgtu", false, {0, 1, 2, 3, 3}},
                    EncodeCase{"NRY.?*", false, {4, 4, 4, 4, 4, 4}},
                    EncodeCase{"ARNDCQEGHILKMFPSTWYV", true, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                              10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
                    EncodeCase{"arndcqeghilkmfpstwyv", true, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                              10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
                    EncodeCase{"BJOUXZ*.", true, {20, 20, 20, 20, 20, 20, 20, 20}}, EncodeCase{"-", true, {21}},
                    EncodeCase{"\xC3\xA9", false, {4, 4}}, EncodeCase{"\xC3\xA9", true, {20, 20}}));

// An empty Msa starts at zero sequences and zero sites, and the first row sets the length to 5.
TEST(Msa, AppendKeepsInvariant) {
  Msa msa;
  EXPECT_EQ(msa.n_sequences, 0u);
  EXPECT_EQ(msa.n_sites, 0u);
  ASSERT_TRUE(append_row(msa, "a", CodeRow(5)).ok());
  ASSERT_TRUE(append_row(msa, "b", CodeRow(5)).ok());
  // A row of length 4 is refused, and the counts, identifiers and rows all stay as they were after
  // two rows.
  const auto third = append_row(msa, "c", CodeRow(4));
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "All sequences must have the same length. Expected 5, got 4");
  EXPECT_EQ(msa.n_sequences, 2u);
  EXPECT_EQ(msa.n_sites, 5u);
  EXPECT_EQ(msa.identifiers, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(msa.sequences.size(), 2u);
}

// Same rule through push_sequence: the first text fixes seven sites, and a later text of another
// length is refused.
TEST(Msa, FirstRowSetsLengthAndPushKeepsOrder) {
  Msa msa;
  ASSERT_TRUE(push_sequence<DnaCodes>(msa, "first", "ACGTACG").ok());
  EXPECT_EQ(msa.n_sites, 7u);
  ASSERT_TRUE(push_sequence<DnaCodes>(msa, "second", "-------").ok());
  const auto bad = push_sequence<DnaCodes>(msa, "third", "AC");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "All sequences must have the same length. Expected 7, got 2");
  EXPECT_EQ(msa.identifiers, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(msa.n_sequences, 2u);
  // A row of only gaps is accepted and coded as seven gap codes of 5.
  EXPECT_EQ(msa.sequences[1], CodeRow(7, 5));
}

}  // namespace
}  // namespace vesk
