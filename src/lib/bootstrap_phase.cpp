#include "lib/bootstrap_phase.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>

#include "base/channel.hpp"
#include "base/worker_pool.hpp"
#include "distance_matrix/build_distance_matrix.hpp"
#include "msa/bootstrap_resample.hpp"
#include "vesk/neighbor_joining.hpp"

namespace vesk {
namespace {

// How the calling thread learns that the feeder thread has ended: the feeder
// lowers the count as its very last act, after everything it touched.
struct FeederState {
  std::mutex mutex;
  std::condition_variable ended;
  bool running = true;
  std::exception_ptr error;

  void finish(std::exception_ptr failure) {
    std::lock_guard lock(mutex);
    error = std::move(failure);
    running = false;
    ended.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return !running; });
  }
};

void merge_counts(CladeCounts& merged, const CladeCounts& counts) {
  for (const auto& [key, count] : counts) merged[key] += count;
}

}  // namespace

ReplicateMessage run_bootstrap_replicate(DistanceInstance instance, const Msa& msa, const LeafIndex& leaf_index,
                                         const RateVariation& rate_variation) {
  Result<TreeNode> tree = [&]() -> Result<TreeNode> {
    Result<Msa> replicate = bootstrap_resample(msa);
    if (!replicate) return fail(std::move(replicate).error());
    DistanceMatrix matrix = build_distance_matrix(instance, *replicate, rate_variation);
    // The replicate alignment is freed as soon as its tree is built.
    return neighbor_joining(std::move(matrix));
  }();
  if (!tree) return fail(std::move(tree).error());
  CladeCounts counts;
  Result<void> counted = count_clades(*tree, leaf_index, msa.n_sequences, counts);
  if (!counted) return fail(std::move(counted).error());
  return counts;
}

Result<void> run_bootstrap_phase(DistanceInstance instance, const Msa& msa, std::uint64_t n_replicates,
                                 EventSink* event_sink, std::optional<std::uint64_t> num_threads,
                                 const RateVariation& rate_variation, CladeCounts& merged) {
  if (event_sink != nullptr) event_sink->emit_event(BootstrapStarted{n_replicates});
  const LeafIndex leaf_index = build_leaf_index(msa.identifiers);
  Result<WorkerPool> pool = build_thread_pool(num_threads);
  if (!pool) return fail(std::move(pool).error());

  auto [sender, receiver] = make_channel<ReplicateMessage>();
  auto feeder = std::make_shared<FeederState>();

  // Everything the feeder thread reads (the pool, the alignment, the leaf
  // index, the rate parameters) lives on this frame, which does not return
  // or unwind before feeder->wait() has seen the thread end.
  Result<void> started = start_detached_thread([feeder, &pool, &msa, &leaf_index, &rate_variation, instance,
                                                n_replicates, sender = std::move(sender)]() mutable {
    std::exception_ptr failure;
    try {
      Sender<ReplicateMessage> loop_sender = std::move(sender);
      run_in_pool(*pool, [&] {
        parallel_for(n_replicates, [&](std::uint64_t) {
          Sender<ReplicateMessage> task_sender = loop_sender;
          // A send fails only when the receiver is gone; the message is
          // then simply dropped and the loop goes on.
          (void)task_sender.send(run_bootstrap_replicate(instance, msa, leaf_index, rate_variation));
        });
      });
    } catch (...) {
      failure = std::current_exception();
    }
    // Every sender is gone by now, so the receiver sees the channel closed
    // if a replicate died without sending.
    feeder->finish(std::move(failure));
  });
  if (!started) panic("failed to spawn thread: " + started.error());

  std::optional<std::string> error_text;
  std::exception_ptr sink_failure;
  try {
    for (std::uint64_t completed = 1; completed <= n_replicates; ++completed) {
      std::optional<ReplicateMessage> message = receiver.receive();
      if (!message) {
        error_text = "bootstrap channel closed unexpectedly";
        break;
      }
      if (!*message) {
        error_text = std::move(*message).error();
        break;
      }
      merge_counts(merged, **message);
      message.reset();
      if (event_sink != nullptr) event_sink->emit_event(BootstrapProgress{completed, n_replicates});
    }
  } catch (...) {
    sink_failure = std::current_exception();
  }

  // Nothing cancels a replicate: wait for all of them, also after an error.
  feeder->wait();
  if (sink_failure) std::rethrow_exception(sink_failure);
  if (feeder->error) {
    try {
      std::rethrow_exception(feeder->error);
    } catch (const std::bad_alloc&) {
      throw;  // running out of memory stays what it is, for the caller to report
    } catch (...) {
      panic("a scoped thread panicked");
    }
  }
  if (error_text) return fail(std::move(*error_text));
  return {};
}

}  // namespace vesk
