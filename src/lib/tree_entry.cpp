/*
 * Checks a configuration's records, reports the validation, all-gap and alphabet events to an
 * optional sink, and settles the rate parameters. It then encodes the records, selects a distance
 * pipeline and hands a TreeRun to run_tree. Each failing step returns at once, so events already
 * emitted stay delivered and later steps never run. An error text from the pipeline comes back
 * wrapped as AlgorithmFailure.
 */
#include "lib/tree_entry.hpp"

#include <algorithm>

#include "lib/entry_steps.hpp"
#include "lib/tree_pipeline.hpp"
#include "msa/validate.hpp"

namespace vesk {
namespace {

// An empty text is not counted as all gaps; validate_msa has already refused empty sequences, so
// here the test is only that every byte is '-'.
bool all_gaps(const std::string& sequence) {
  return !sequence.empty() && std::all_of(sequence.begin(), sequence.end(), [](char c) { return c == '-'; });
}

}  // namespace

// Unlike the matrix operations this one settles the alphabet (and reports
// it) before it checks the rate parameters, so a refused parameter still
// leaves the validation and alphabet events delivered.
Result<TreeOutput, AnalysisError> compute_tree(VeskConfig config, EventSink* event_sink) {
  if (Result<void, AnalysisError> valid = validate_msa(config.msa); !valid) return fail(std::move(valid).error());

  // Without a sink none of the event work is done, the all-gap scan included.
  if (event_sink != nullptr) {
    // front() exists because validate_msa refused an empty list, and its length stands for every
    // record's.
    event_sink->emit_event(MsaValidated{config.msa.size(), config.msa.front().sequence.size()});
    for (const SequenceObject& record : config.msa) {
      if (!all_gaps(record.sequence)) continue;
      event_sink->emit_event(Log{LogLevel::Warning, "Sequence '" + record.identifier +
                                                        "' contains only gaps; its pairwise distances will be 0.0"});
    }
  }

  // An alphabet given in the configuration wins over detection; the given or detected one is
  // reported either way.
  const Alphabet alphabet = config.alphabet ? *config.alphabet : detect_alphabet(config.msa);
  emit(event_sink, AlphabetDetected{alphabet});

  Result<RateVariation, AnalysisError> rate_variation = validate_rate_variation(config.gamma_shape, config.p_invar);
  if (!rate_variation) return fail(std::move(rate_variation).error());

  // Only a warning: the checked parameters still travel into the run unchanged.
  if (event_sink != nullptr && config.substitution_model == SubstitutionModel::PDiff &&
      (rate_variation->gamma_shape.has_value() || rate_variation->p_invar > 0.0)) {
    event_sink->emit_event(Log{LogLevel::Warning,
                               "Rate-variation parameters (gamma shape / invariant sites) have no effect on the "
                               "PDiff model and are ignored."});
  }

  // Encoding consumes the records, so config.msa must not be read after this point.
  Result<Msa, AnalysisError> msa = encode_records(std::move(config.msa), alphabet);
  if (!msa) return fail(std::move(msa).error());
  Result<DistanceInstance, AnalysisError> instance = select_pipeline(alphabet, config.substitution_model);
  if (!instance) return fail(std::move(instance).error());

  const TreeRun run{*instance,
                    *rate_variation,
                    config.n_bootstrap_samples,
                    config.num_threads,
                    config.return_distance_matrix,
                    config.return_average_distance};
  Result<TreeOutput> output = run_tree(run, std::move(*msa), event_sink);
  if (!output) return fail(AnalysisError{AlgorithmFailure{std::move(output).error()}});
  return std::move(*output);
}

}  // namespace vesk
