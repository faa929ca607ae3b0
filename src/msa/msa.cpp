#include "msa/msa.hpp"

namespace vesk {

Result<void> append_row(Msa& msa, std::string identifier, CodeRow row) {
  if (msa.n_sequences > 0 && row.size() != msa.n_sites) {
    return fail("All sequences must have the same length. Expected " + std::to_string(msa.n_sites) + ", got " +
                std::to_string(row.size()));
  }
  msa.identifiers.push_back(std::move(identifier));
  try {
    msa.sequences.push_back(std::move(row));
  } catch (...) {
    // Keep both lists the same length when the second one cannot grow.
    msa.identifiers.pop_back();
    throw;
  }
  msa.n_sequences += 1;
  msa.n_sites = msa.sequences.back().size();
  return {};
}

template <class Codes>
Result<void> push_sequence(Msa& msa, std::string identifier, std::string sequence) {
  CodeRow row(sequence.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(sequence.data());
  for (std::size_t k = 0; k < sequence.size(); ++k) row[k] = Codes::table[bytes[k]];
  // The text is freed once coded, whatever the append makes of the row.
  std::string().swap(sequence);
  return append_row(msa, std::move(identifier), std::move(row));
}

template Result<void> push_sequence<DnaCodes>(Msa&, std::string, std::string);
template Result<void> push_sequence<ProteinCodes>(Msa&, std::string, std::string);

}  // namespace vesk
