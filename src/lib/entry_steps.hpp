// Steps that every entry operation takes in the same form: settling the
// alphabet, checking the rate parameters, encoding the records and choosing
// the distance instance of the (alphabet, model) pair.
#pragma once

#include <optional>

#include "base/analysis_error.hpp"
#include "base/enums.hpp"
#include "base/result.hpp"
#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "msa/msa.hpp"
#include "msa/sequence_object.hpp"

namespace vesk {

// DNA when every byte of every sequence, a-z folded to upper case, is one of
// "-ABCDGHKMNRSTUVWY"; the first byte outside that set decides Protein and
// nothing after it is read. Cannot fail.
Alphabet detect_alphabet(const SequenceList& records);

// gamma_shape, when given, must be finite and above 0; p_invar, when given,
// finite, not below 0 and below 1 (-0.0 passes and stays -0.0); absent
// p_invar becomes 0.0. gamma_shape is tested first.
Result<RateVariation, AnalysisError> validate_rate_variation(std::optional<double> gamma_shape,
                                                             std::optional<double> p_invar);

// Encodes every record in input order with the alphabet's table into one
// Msa, consuming the records. An encoder error text stops the walk and comes
// back as AlgorithmFailure carrying it.
Result<Msa, AnalysisError> encode_records(SequenceList records, Alphabet alphabet);

// The instance of an allowed pair, or IncompatibleModel(model, alphabet).
Result<DistanceInstance, AnalysisError> select_pipeline(Alphabet alphabet, SubstitutionModel model);

}  // namespace vesk
