// The first phase of a bootstrapped tree call: replicate trees computed on a
// pool of their own while the calling thread merges their clade counts.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "distance_matrix/distance_instance.hpp"
#include "distance_matrix/rate_variation.hpp"
#include "lib/analysis_event.hpp"
#include "msa/msa.hpp"
#include "vesk/clades.hpp"

namespace vesk {

// One replicate's outcome: its clade counts, or an error text.
using ReplicateMessage = Result<CladeCounts>;

// Runs n_replicates (above 0) replicates of `msa` and merges their clade
// counts into `merged` (given empty), or fails with the first error text to
// arrive, `merged` then holding nothing of use. Emits BootstrapStarted and
// one BootstrapProgress per merged replicate when a sink is given. Returns
// only after every replicate has finished, also after an error.
Result<void> run_bootstrap_phase(DistanceInstance instance, const Msa& msa, std::uint64_t n_replicates,
                                 EventSink* event_sink, std::optional<std::uint64_t> num_threads,
                                 const RateVariation& rate_variation, CladeCounts& merged);

// The body of one replicate: resample, matrix, tree, clade counts.
ReplicateMessage run_bootstrap_replicate(DistanceInstance instance, const Msa& msa, const LeafIndex& leaf_index,
                                         const RateVariation& rate_variation);

}  // namespace vesk
