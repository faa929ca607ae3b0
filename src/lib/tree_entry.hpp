// The tree entry operation, the way into the core library behind vesk():
// the only one that reports progress and warnings through an event sink.
#pragma once

#include "base/analysis_error.hpp"
#include "base/result.hpp"
#include "lib/analysis_event.hpp"
#include "lib/config.hpp"
#include "lib/tree_output.hpp"

namespace vesk {

// Takes the configuration record by value (it is consumed) and returns the
// tree output or an AnalysisError; an error text of the pipeline arrives as
// AlgorithmFailure. The sink is lent for the call; without one no event is
// built at all.
Result<TreeOutput, AnalysisError> compute_tree(VeskConfig config, EventSink* event_sink);

}  // namespace vesk
