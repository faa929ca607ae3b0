#include "lib/tree_pipeline.hpp"

#include "base/worker_pool.hpp"
#include "distance_matrix/build_distance_matrix.hpp"
#include "lib/bootstrap_phase.hpp"
#include "lib/matrix_pipelines.hpp"
#include "lib/support_annotation.hpp"
#include "vesk/neighbor_joining.hpp"
#include "vesk/newick.hpp"

namespace vesk {
Result<TreeOutput> run_tree(const TreeRun& run, Msa msa, EventSink* event_sink) {
  const bool bootstrap = run.n_bootstrap_samples > 0;
  CladeCounts merged;
  if (bootstrap) {
    Result<void> phase = run_bootstrap_phase(run, msa, event_sink, merged);
    if (!phase) return fail(std::move(phase).error());
  }

  emit(event_sink, ComputingDistances{});
  // With bootstrap this is the call's second pool; the replicate pool was
  // dropped at the end of its phase.
  std::optional<DistanceMatrix> matrix;
  {
    Result<WorkerPool> pool = build_thread_pool(run.num_threads);
    if (!pool) return fail(std::move(pool).error());
    matrix.emplace(run_in_pool(*pool, [&] { return build_distance_matrix(run.instance, msa, run.rate_variation); }));
  }

  // Both extras come from the main matrix before joining updates it in place.
  TreeOutput output;
  if (run.return_distance_matrix) output.distance_matrix = to_full_matrix(*matrix);
  if (run.return_average_distance) output.average_distance = mean_distance(*matrix);

  emit(event_sink, RunningVesk{});
  Result<TreeNode> tree = neighbor_joining(std::move(*matrix));
  matrix.reset();
  if (!tree) return fail(std::move(tree).error());

  if (bootstrap) {
    emit(event_sink, AnnotatingBootstrap{});
    const LeafIndex leaf_index = build_leaf_index(msa.identifiers);
    Result<void> annotated = annotate_support(*tree, leaf_index, msa.n_sequences, merged, run.n_bootstrap_samples);
    if (!annotated) return fail(std::move(annotated).error());
  }

  output.newick = write_newick(*tree);
  output.newick += ';';
  return output;
}

}  // namespace vesk
