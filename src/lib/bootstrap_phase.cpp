#include "lib/bootstrap_phase.hpp"

#include <atomic>
#include <exception>
#include <new>

#include "base/channel.hpp"
#include "base/parallel_for.hpp"
#include "base/thread.hpp"
#include "base/worker_pool.hpp"
#include "distance_matrix/build_distance_matrix.hpp"
#include "msa/bootstrap_resample.hpp"
#include "vesk/neighbor_joining.hpp"

namespace vesk {
namespace {

// What the feeder thread shares with the calling thread. The calling thread
// reads `failure` only after joining the thread; `stop` it sets while the
// replicates run.
struct FeederState {
  // Set once the call is ending before every replicate was received (an
  // exception out of the sink, or the thread being ended inside it): the
  // replicates not yet begun are then skipped, so the call ends within about
  // one replicate per pool thread instead of after all of them.
  std::atomic<bool> stop{false};
  // The exception that ended the feeder's loop, if any.
  std::exception_ptr failure;
};

// Everything a replicate reads; it lives on the phase's frame, which does not
// return or unwind before the feeder thread has ended.
struct ReplicateInputs {
  const TreeRun& run;
  const Msa& msa;
  const LeafIndex& leaf_index;
};

// Starts the thread that hands the replicate loop to the pool and waits for
// it. Each replicate sends its message through its own copy of the sender;
// once the loop is over every sender is gone, so the receiver sees the
// channel closed if a replicate died without sending.
Thread start_feeder(FeederState& feeder, WorkerPool& pool, const ReplicateInputs& inputs,
                    Sender<ReplicateMessage> sender) {
  Result<Thread> started = start_thread([&feeder, &pool, &inputs, sender = std::move(sender)]() mutable {
    try {
      Sender<ReplicateMessage> loop_sender = std::move(sender);
      run_in_pool(pool, [&] {
        parallel_for(inputs.run.n_bootstrap_samples, [&](std::uint64_t) {
          if (feeder.stop.load(std::memory_order_relaxed)) return;
          Sender<ReplicateMessage> task_sender = loop_sender;
          // A send fails only when the receiver is gone; the message is then
          // simply dropped and the loop goes on.
          (void)task_sender.send(
              run_bootstrap_replicate(inputs.run.instance, inputs.msa, inputs.leaf_index, inputs.run.rate_variation));
        });
      });
    } catch (...) {
      feeder.failure = std::current_exception();
    }
  });
  if (!started) panic("failed to spawn thread: " + started.error());
  return std::move(*started);
}

// Joins the feeder however its scope is left. The replicates read the
// phase's frame, so neither an exception out of the sink nor the thread being
// ended inside the sink (pthread_exit, as an exiting interpreter does to its
// threads) may free the frame while they run; a destructor runs in both
// cases, where a handler for the thread's end would have to bind a reference
// to an exception object that does not exist. Left before the receiving
// returned, it first tells the replicates not yet begun to skip.
class JoinFeeder {
 public:
  JoinFeeder(FeederState& feeder, Thread& thread) noexcept : feeder_(feeder), thread_(thread) {}
  JoinFeeder(const JoinFeeder&) = delete;
  JoinFeeder& operator=(const JoinFeeder&) = delete;
  ~JoinFeeder() {
    if (!received_) feeder_.stop.store(true, std::memory_order_relaxed);
    thread_.join();
  }

  // The receiving returned: an error text or a closed channel still waits
  // for every replicate, as a finished receive loop has nothing to skip.
  void received() noexcept { received_ = true; }

 private:
  FeederState& feeder_;
  Thread& thread_;
  bool received_ = false;
};

void merge_counts(CladeCounts& merged, const CladeCounts& counts) {
  for (const auto& [key, count] : counts) merged[key] += count;
}

// Merges one message per replicate as it arrives, reporting progress after
// each; the first error text, or a closed channel, ends the receiving.
std::optional<std::string> receive_replicates(Receiver<ReplicateMessage>& receiver, std::uint64_t n_replicates,
                                              EventSink* event_sink, CladeCounts& merged) {
  for (std::uint64_t completed = 1; completed <= n_replicates; ++completed) {
    std::optional<ReplicateMessage> message = receiver.receive();
    if (!message) return "bootstrap channel closed unexpectedly";
    if (!*message) return std::move(*message).error();
    merge_counts(merged, **message);
    message.reset();
    emit(event_sink, BootstrapProgress{completed, n_replicates});
  }
  return std::nullopt;
}

// What ended the feeder's loop: running out of memory stays what it is, for
// the caller to report; anything else stopped a replicate thread.
[[noreturn]] void rethrow_feeder_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    panic("a scoped thread panicked");
  }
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

Result<void> run_bootstrap_phase(const TreeRun& run, const Msa& msa, EventSink* event_sink, CladeCounts& merged) {
  emit(event_sink, BootstrapStarted{run.n_bootstrap_samples});
  const LeafIndex leaf_index = build_leaf_index(msa.identifiers);
  Result<WorkerPool> pool = build_thread_pool(run.num_threads);
  if (!pool) return fail(std::move(pool).error());

  auto [sender, receiver] = make_channel<ReplicateMessage>();
  FeederState feeder;
  const ReplicateInputs inputs{run, msa, leaf_index};
  Thread feeder_thread = start_feeder(feeder, *pool, inputs, std::move(sender));

  std::optional<std::string> error_text;
  {
    // A stop out of the sink goes on only once the feeder has ended.
    JoinFeeder join_feeder(feeder, feeder_thread);
    error_text = receive_replicates(receiver, run.n_bootstrap_samples, event_sink, merged);
    join_feeder.received();
  }
  if (feeder.failure) rethrow_feeder_failure(feeder.failure);
  if (error_text) return fail(std::move(*error_text));
  return {};
}

}  // namespace vesk
