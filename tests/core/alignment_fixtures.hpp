// Alignments and comparisons shared by the distance tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "base/enums.hpp"
#include "msa/msa.hpp"
#include "msa/residue_codes.hpp"

namespace vesk::testing_support {

// Rows named s0, s1, ... encoded with the alphabet's table.
inline Msa make_msa(const std::vector<std::string>& rows, Alphabet alphabet) {
  Msa msa;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::string name = "s";  // appended, not concatenated: g++ 12 misreads the latter
    name += std::to_string(k);
    const Result<void> pushed = alphabet == Alphabet::DNA ? push_sequence<DnaCodes>(msa, std::move(name), rows[k])
                                                          : push_sequence<ProteinCodes>(msa, std::move(name), rows[k]);
    if (!pushed) ADD_FAILURE() << "row " << k << " did not encode: " << pushed.error();
  }
  return msa;
}

// Random rows over every code of the alphabet, the catch-all and the gap
// included, with the gap about `gap_share` of the sites.
inline std::vector<std::string> random_rows(std::uint64_t n_rows, std::uint64_t n_sites, Alphabet alphabet,
                                            std::uint32_t seed, double gap_share = 0.15) {
  const std::string letters = alphabet == Alphabet::DNA ? "ACGTN" : "ARNDCQEGHILKMFPSTWYVX";
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::vector<std::string> rows(n_rows);
  // Rows mutated from one ancestor, so that distances stay mostly finite.
  std::string ancestor(n_sites, 'A');
  for (char& c : ancestor) c = letters[pick(engine)];
  for (std::string& row : rows) {
    row = ancestor;
    for (char& c : row) {
      const double u = unit(engine);
      if (u < gap_share) {
        c = '-';
      } else if (u < gap_share + 0.2) {
        c = letters[pick(engine)];
      }
    }
  }
  return rows;
}

inline std::string bits_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// Bit-for-bit equality: tells +0.0 from -0.0 and holds NaN to itself.
inline testing::AssertionResult same_bits(double actual, double expected) {
  if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << bits_text(actual) << " is not " << bits_text(expected);
}

inline testing::AssertionResult same_bits(const std::vector<double>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << actual.size() << " values, expected " << expected.size();
  }
  for (std::size_t k = 0; k < actual.size(); ++k) {
    if (!same_bits(actual[k], expected[k])) {
      return testing::AssertionFailure() << "value " << k << ": " << bits_text(actual[k]) << " is not "
                                         << bits_text(expected[k]);
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace vesk::testing_support
