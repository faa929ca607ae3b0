#include "lib/matrix_pipelines.hpp"

#include <utility>

#include "base/worker_pool.hpp"
#include "distance_matrix/build_distance_matrix.hpp"

namespace vesk {

// Locals go before the by-value Msa: the condensed matrix is freed (or
// consumed) first, then the pool is dropped, then the alignment is freed.

Result<FullDistanceMatrix> run_distance_matrix(DistanceInstance instance, Msa msa,
                                               std::optional<std::uint64_t> num_threads, const RateVariation& rates) {
  Result<WorkerPool> pool = build_thread_pool(num_threads);
  if (!pool) return fail(std::move(pool).error());
  return into_full_matrix(run_in_pool(*pool, [&] { return build_distance_matrix(instance, msa, rates); }));
}

Result<double> run_average_distance(DistanceInstance instance, Msa msa, std::optional<std::uint64_t> num_threads,
                                    const RateVariation& rates) {
  Result<WorkerPool> pool = build_thread_pool(num_threads);
  if (!pool) return fail(std::move(pool).error());
  return mean_distance(run_in_pool(*pool, [&] { return build_distance_matrix(instance, msa, rates); }));
}

double mean_distance(const DistanceMatrix& matrix) {
  if (matrix.values.empty()) return 0.0;
  double sum = -0.0;
  for (const double value : matrix.values) sum += value;
  return sum / static_cast<double>(matrix.values.size());
}

}  // namespace vesk
