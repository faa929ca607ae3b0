/*
 * Carries out the shared entry steps: a byte scan that picks DNA or Protein against a constant
 * table, range checks of the rate parameters, encoding of records into one Msa with the alphabet's
 * code table, and lookup of the distance instance for an (alphabet, model) pair. Each failure
 * comes back as an AnalysisError.
 */
#include "lib/entry_steps.hpp"

#include <array>
#include <cmath>
#include <utility>

namespace vesk {
namespace {

constexpr std::array<bool, 256> make_dna_letters() {
  std::array<bool, 256> in_set{};
  for (const char c : std::string_view("-ABCDGHKMNRSTUVWY")) {
    in_set[static_cast<unsigned char>(c)] = true;
    // Lower-case twins are marked too, so 'a' counts as 'A'; '-' has no twin.
    if (c >= 'A' && c <= 'Z') in_set[static_cast<unsigned char>(c - 'A' + 'a')] = true;
  }
  return in_set;
}

// The set with a-z folded in: the same answer as folding every byte first.
constexpr std::array<bool, 256> kDnaLetters = make_dna_letters();

}  // namespace

Alphabet detect_alphabet(const SequenceList& records) {
  for (const SequenceObject& record : records) {
    for (const char c : record.sequence) {
      // Example: "acgt", "N" and "-" all pass; an 'E' or '*' returns Protein at once.
      if (!kDnaLetters[static_cast<unsigned char>(c)]) return Alphabet::Protein;
    }
  }
  return Alphabet::DNA;
}

Result<RateVariation, AnalysisError> validate_rate_variation(std::optional<double> gamma_shape,
                                                             std::optional<double> p_invar) {
  // The comparisons are written so that NaN fails them.
  if (gamma_shape && !(std::isfinite(*gamma_shape) && *gamma_shape > 0.0)) {
    return fail(AnalysisError{InvalidGammaShape{*gamma_shape}});
  }
  if (p_invar && !(std::isfinite(*p_invar) && *p_invar >= 0.0 && *p_invar < 1.0)) {
    return fail(AnalysisError{InvalidPInvar{*p_invar}});
  }
  // An absent gamma_shape stays absent; only p_invar gets a default.
  return RateVariation{gamma_shape, p_invar.value_or(0.0)};
}

Result<Msa, AnalysisError> encode_records(SequenceList records, Alphabet alphabet) {
  Msa msa;
  msa.identifiers.reserve(records.size());
  msa.sequences.reserve(records.size());
  for (SequenceObject& record : records) {
    Result<void> pushed =
        alphabet == Alphabet::DNA
            ? push_sequence<DnaCodes>(msa, std::move(record.identifier), std::move(record.sequence))
            : push_sequence<ProteinCodes>(msa, std::move(record.identifier), std::move(record.sequence));
    // Records already pushed are dropped with the partial Msa.
    if (!pushed) return fail(AnalysisError{AlgorithmFailure{std::move(pushed).error()}});
  }
  return msa;
}

Result<DistanceInstance, AnalysisError> select_pipeline(Alphabet alphabet, SubstitutionModel model) {
  // Only an empty result means the pair is not allowed.
  if (const std::optional<DistanceInstance> instance = select_instance(alphabet, model)) return *instance;
  return fail(AnalysisError{IncompatibleModel{model, alphabet}});
}

}  // namespace vesk
