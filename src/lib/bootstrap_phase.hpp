// The first phase of a bootstrapped tree call: replicate trees computed on a
// pool of their own while the calling thread merges their clade counts.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "lib/analysis_event.hpp"
#include "lib/tree_pipeline.hpp"
#include "msa/msa.hpp"
#include "vesk/clades.hpp"

namespace vesk {

// One replicate's outcome: its clade counts, or an error text.
using ReplicateMessage = Result<CladeCounts>;

// Runs the run's n_bootstrap_samples (above 0) replicates of `msa` on a pool
// of num_threads threads and merges their clade counts into `merged` (given
// empty), or fails with the first error text to arrive, `merged` then
// holding nothing of use. Emits BootstrapStarted and one BootstrapProgress
// per merged replicate when a sink is given. Returns, or unwinds, only once
// its feeder thread and its pool's threads have ended: after an error text
// every replicate has run; when the call stops inside the sink, the
// replicates not yet begun are skipped.
Result<void> run_bootstrap_phase(const TreeRun& run, const Msa& msa, EventSink* event_sink, CladeCounts& merged);

// The body of one replicate: resample, matrix, tree, clade counts.
ReplicateMessage run_bootstrap_replicate(DistanceInstance instance, const Msa& msa, const LeafIndex& leaf_index,
                                         const RateVariation& rate_variation);

}  // namespace vesk
