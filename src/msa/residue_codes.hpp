// Residue codes: one byte per input byte. Each alphabet has a code table for
// all 256 byte values, its catch-all code (every byte that is neither a named
// residue nor the gap; an ordinary state when sites are compared) and its gap
// code (the only code skipped when sites are compared).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enums.hpp"

namespace vesk {

using CodeTable = std::array<std::uint8_t, 256>;

namespace detail {

constexpr CodeTable make_code_table(std::string_view letters, std::uint8_t catch_all, std::uint8_t gap) {
  CodeTable table{};
  for (auto& code : table) code = catch_all;
  for (std::size_t k = 0; k < letters.size(); ++k) {
    const auto upper = static_cast<unsigned char>(letters[k]);
    table[upper] = static_cast<std::uint8_t>(k);
    table[upper - 'A' + 'a'] = static_cast<std::uint8_t>(k);
  }
  table[static_cast<unsigned char>('-')] = gap;
  return table;
}

constexpr CodeTable make_dna_table() {
  CodeTable table = make_code_table("ACGT", 4, 5);
  table['U'] = 3;
  table['u'] = 3;
  return table;
}

}  // namespace detail

struct DnaCodes {
  static constexpr std::uint8_t n_states = 5;  // A C G T and the catch-all
  static constexpr std::uint8_t catch_all = 4;
  static constexpr std::uint8_t gap = 5;
  static constexpr CodeTable table = detail::make_dna_table();
};

struct ProteinCodes {
  static constexpr std::uint8_t n_states = 21;  // twenty amino acids and the catch-all
  static constexpr std::uint8_t catch_all = 20;
  static constexpr std::uint8_t gap = 21;
  static constexpr CodeTable table = detail::make_code_table("ARNDCQEGHILKMFPSTWYV", 20, 21);
};

// The gap code of the alphabet: the only code skipped when sites are compared.
constexpr std::uint8_t gap_code(Alphabet alphabet) noexcept {
  return alphabet == Alphabet::DNA ? DnaCodes::gap : ProteinCodes::gap;
}

constexpr std::uint8_t encode_dna(unsigned char byte) { return DnaCodes::table[byte]; }
constexpr std::uint8_t encode_protein(unsigned char byte) { return ProteinCodes::table[byte]; }

}  // namespace vesk
