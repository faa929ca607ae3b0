// The encoded alignment that every stage after the entry operations reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "msa/residue_codes.hpp"

namespace vesk {

using CodeRow = std::vector<std::uint8_t>;

// Invariants: identifiers and sequences both hold n_sequences entries, entry
// k of each from the same record, and every row holds n_sites codes.
struct Msa {
  std::vector<std::string> identifiers;
  std::vector<CodeRow> sequences;
  std::uint64_t n_sequences = 0;
  std::uint64_t n_sites = 0;
};

// Appends one already encoded row. The Msa guards its own invariant: once it
// holds a row, a row of another length is refused and nothing changes.
Result<void> append_row(Msa& msa, std::string identifier, CodeRow row);

// Codes one record's text through the alphabet's table and appends it.
// Both texts are taken over; on failure the Msa is left as it was.
template <class Codes>
Result<void> push_sequence(Msa& msa, std::string identifier, std::string sequence);

extern template Result<void> push_sequence<DnaCodes>(Msa&, std::string, std::string);
extern template Result<void> push_sequence<ProteinCodes>(Msa&, std::string, std::string);

}  // namespace vesk
