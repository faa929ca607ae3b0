#include "lib/entry_operations.hpp"

#include <utility>

#include "lib/entry_steps.hpp"
#include "lib/matrix_pipelines.hpp"
#include "msa/validate.hpp"

namespace vesk {
namespace {

// The steps both matrix operations share, up to the pipeline. The rate
// parameters are checked before the alphabet is settled (the tree operation
// does it the other way round).
struct PreparedRun {
  Msa msa;
  DistanceInstance instance;
  RateVariation rates;
};

Result<PreparedRun, AnalysisError> prepare_run(DistConfig& config) {
  if (Result<void, AnalysisError> valid = validate_msa(config.msa); !valid) return fail(std::move(valid).error());
  Result<RateVariation, AnalysisError> rates = validate_rate_variation(config.gamma_shape, config.p_invar);
  if (!rates) return fail(std::move(rates).error());
  const Alphabet alphabet = config.alphabet ? *config.alphabet : detect_alphabet(config.msa);
  Result<Msa, AnalysisError> msa = encode_records(std::move(config.msa), alphabet);
  if (!msa) return fail(std::move(msa).error());
  // The pair is tested only once the whole alignment is encoded.
  Result<DistanceInstance, AnalysisError> instance = select_pipeline(alphabet, config.substitution_model);
  if (!instance) return fail(std::move(instance).error());
  return PreparedRun{std::move(msa).value(), *instance, *rates};
}

template <class T>
Result<T, AnalysisError> wrap_pipeline_failure(Result<T> result) {
  if (!result) return fail(AnalysisError{AlgorithmFailure{std::move(result).error()}});
  return std::move(result).value();
}

}  // namespace

Result<FullDistanceMatrix, AnalysisError> compute_distance_matrix(DistConfig config) {
  Result<PreparedRun, AnalysisError> run = prepare_run(config);
  if (!run) return fail(std::move(run).error());
  return wrap_pipeline_failure(run_distance_matrix(run->instance, std::move(run->msa), config.num_threads, run->rates));
}

Result<double, AnalysisError> compute_average_distance(DistConfig config) {
  Result<PreparedRun, AnalysisError> run = prepare_run(config);
  if (!run) return fail(std::move(run).error());
  return wrap_pipeline_failure(
      run_average_distance(run->instance, std::move(run->msa), config.num_threads, run->rates));
}

}  // namespace vesk
