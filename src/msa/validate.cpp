/*
 * Refuses an empty list or an empty first sequence, then walks the records once, comparing each
 * length with the first's and each identifier with a set of those already seen.
 */
#include "msa/validate.hpp"

#include <string_view>
#include <unordered_set>

namespace vesk {

Result<void, AnalysisError> validate_msa(const SequenceList& records) {
  if (records.empty()) return fail(AnalysisError{EmptyMsa{}});
  const std::size_t expected = records.front().sequence.size();
  // Only the first sequence is tested for emptiness; every other length then has to equal it.
  if (expected == 0) return fail(AnalysisError{EmptySequence{}});

  // Views into the records: the success path copies no text.
  std::unordered_set<std::string_view> seen;
  seen.reserve(records.size());
  for (const SequenceObject& record : records) {
    if (record.sequence.size() != expected) {
      return fail(AnalysisError{SequenceLengthMismatch{record.identifier, expected, record.sequence.size()}});
    }
    if (!seen.insert(record.identifier).second) {
      return fail(AnalysisError{DuplicateIdentifier{record.identifier}});
    }
  }
  return {};
}

}  // namespace vesk
