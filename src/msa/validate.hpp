// The first check of every entry operation: only the shape of the records
// (count, byte lengths, unique identifiers), never their residues.
#pragma once

#include "base/analysis_error.hpp"
#include "base/result.hpp"
#include "msa/sequence_object.hpp"

namespace vesk {

// The first failing record in input order decides; within a record the
// length test comes before the identifier test. Lengths are UTF-8 byte
// lengths and identifiers are compared as exact bytes.
Result<void, AnalysisError> validate_msa(const SequenceList& records);

}  // namespace vesk
