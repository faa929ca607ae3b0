// The tree entry operation end to end in the core: event order, warnings,
// the bootstrap phase's failure and stop rules, and results with and
// without a sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_test_hooks.hpp"
#include "lib/tree_entry.hpp"
#include "msa/bootstrap_resample.hpp"
#include "test_seams.hpp"
#include "thread_testing.hpp"

namespace vesk {
namespace {

// Records every event as one line of text, in order.
class RecordingSink : public EventSink {
 public:
  void emit_event(AnalysisEvent event) override {
    std::string line(event_variant_name(event));
    if (const auto* e = std::get_if<MsaValidated>(&event)) {
      line += " " + std::to_string(e->n_sequences) + " " + std::to_string(e->n_sites);
    } else if (const auto* e = std::get_if<AlphabetDetected>(&event)) {
      line += " " + std::string(alphabet_name(e->alphabet));
    } else if (const auto* e = std::get_if<BootstrapStarted>(&event)) {
      line += " " + std::to_string(e->total);
    } else if (const auto* e = std::get_if<BootstrapProgress>(&event)) {
      line += " " + std::to_string(e->completed) + "/" + std::to_string(e->total);
    } else if (const auto* e = std::get_if<Log>(&event)) {
      line += " " + std::string(log_level_name(e->level)) + ": " + e->message;
    }
    lines.push_back(std::move(line));
    if (throw_at && lines.size() == *throw_at) panic("sink stop");
  }

  std::vector<std::string> lines;
  std::optional<std::size_t> throw_at;
};

std::atomic<int> g_seed_requests{0};
Result<std::uint64_t, int> counting_fixed_seed() {
  g_seed_requests.fetch_add(1);
  return 42;
}
Result<std::uint64_t, int> third_seed_fails() {
  return g_seed_requests.fetch_add(1) == 2 ? Result<std::uint64_t, int>(fail(EIO)) : Result<std::uint64_t, int>(42);
}
// Every request fails with its own code, 100 + its number. The first
// request fails last: it waits until its thread's partner has failed request
// 1 and come back for request 2, by which time the failure of request 1 is
// in the channel. So the first failure to arrive is not the first one
// requested, and neither is the last one.
std::mutex g_order_mutex;
std::condition_variable g_order_changed;
Result<std::uint64_t, int> first_request_fails_last() {
  const int request = g_seed_requests.fetch_add(1);
  if (request == 0) {
    std::unique_lock lock(g_order_mutex);
    g_order_changed.wait(lock, [] { return g_seed_requests.load() > 2; });
  } else if (request == 2) {
    std::lock_guard lock(g_order_mutex);
    g_order_changed.notify_all();
  }
  return fail(100 + request);
}
Result<std::uint64_t, int> seed_panics() {
  if (g_seed_requests.fetch_add(1) == 1) panic("seed source broke");
  return 42;
}
Result<std::uint64_t, int> seed_out_of_memory() {
  if (g_seed_requests.fetch_add(1) == 0) throw std::bad_alloc();
  return 42;
}

using testing_support::ScopedSeedSource;
using testing_support::ScopedThreadStartHook;
using testing_threads::refuse_every_thread;

// Lets the replicate pool's three threads start and refuses the next one,
// the feeder thread.
std::atomic<int> g_thread_starts{0};
int refuse_fourth_thread(std::size_t stack_size, void* (*entry)(void*), void* argument, pthread_t* thread) {
  if (g_thread_starts.fetch_add(1) == 3) return EAGAIN;
  return detail::start_thread_with_pthreads(stack_size, entry, argument, thread);
}

// Every call of these tests draws its replicates from a fixed seed and
// counts the requests, unless a test puts a source of its own over it.
class TreeCall : public testing::Test {
 protected:
  void SetUp() override { g_seed_requests = 0; }

  static VeskConfig config(std::uint64_t replicates, SubstitutionModel model = SubstitutionModel::JukesCantor) {
    VeskConfig c;
    c.msa = {{"s1", "ACGTACGTAA"}, {"s2", "ACGTACGTTA"}, {"s3", "ACCTACGATA"}, {"s4", "TCCTAGGATA"}};
    c.n_bootstrap_samples = replicates;
    c.substitution_model = model;
    c.num_threads = 3;
    return c;
  }

 private:
  const ScopedSeedSource counting_seed_{&counting_fixed_seed};
};

TEST_F(TreeCall, EventsWithoutBootstrap) {
  VeskConfig c = config(0);
  c.msa = {{"s1", "ACGT"}, {"s2", "----"}, {"s3", "----"}};
  RecordingSink sink;
  const auto output = compute_tree(std::move(c), &sink);
  ASSERT_TRUE(output.ok()) << error_message(output.error());
  EXPECT_EQ(sink.lines, (std::vector<std::string>{
                            "MsaValidated 3 4",
                            "Log Warning: Sequence 's2' contains only gaps; its pairwise distances will be 0.0",
                            "Log Warning: Sequence 's3' contains only gaps; its pairwise distances will be 0.0",
                            "AlphabetDetected DNA",
                            "ComputingDistances",
                            "RunningVesk",
                        }));
  EXPECT_FALSE(output->distance_matrix.has_value());
  EXPECT_FALSE(output->average_distance.has_value());
}

TEST_F(TreeCall, EventsWithBootstrapAndSupport) {
  RecordingSink sink;
  const auto output = compute_tree(config(3), &sink);
  ASSERT_TRUE(output.ok()) << error_message(output.error());
  EXPECT_EQ(sink.lines,
            (std::vector<std::string>{"MsaValidated 4 10", "AlphabetDetected DNA", "BootstrapStarted 3",
                                      "BootstrapProgress 1/3", "BootstrapProgress 2/3", "BootstrapProgress 3/3",
                                      "ComputingDistances", "RunningVesk", "AnnotatingBootstrap"}));
  EXPECT_EQ(g_seed_requests.load(), 3);
  // Every replicate drew the same columns (fixed seed), so every clade of
  // the main tree that the replicates share has full support.
  EXPECT_EQ(output->newick.back(), ';');
}

TEST_F(TreeCall, SameResultWithAndWithoutSink) {
  for (std::uint64_t replicates : {0u, 5u}) {
    VeskConfig with = config(replicates);
    with.return_distance_matrix = true;
    with.return_average_distance = true;
    VeskConfig without = with;
    RecordingSink sink;
    const auto a = compute_tree(std::move(with), &sink);
    const auto b = compute_tree(std::move(without), nullptr);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->newick, b->newick);
    EXPECT_EQ(a->distance_matrix->matrix, b->distance_matrix->matrix);
    EXPECT_EQ(a->distance_matrix->names, (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
    EXPECT_EQ(*a->average_distance, *b->average_distance);
  }
}

TEST_F(TreeCall, SingleAndTwoSequences) {
  VeskConfig one = config(2);
  one.msa = {{"only", "ACGT"}};
  one.return_distance_matrix = true;
  one.return_average_distance = true;
  const auto single = compute_tree(std::move(one), nullptr);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->newick, "only;");
  EXPECT_EQ(*single->average_distance, 0.0);
  EXPECT_EQ(single->distance_matrix->matrix, (std::vector<std::vector<double>>{{0.0}}));

  VeskConfig two = config(2, SubstitutionModel::PDiff);
  two.msa = {{"A", "ACGT"}, {"B", "ACGG"}};
  const auto pair = compute_tree(std::move(two), nullptr);
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->newick, "(A:0.125,B:0.125);");  // no support on the root
}

TEST_F(TreeCall, RateWarningsAndOrderOfChecks) {
  struct Case {
    SubstitutionModel model;
    std::optional<double> gamma;
    std::optional<double> p_invar;
    bool warns;
  };
  const Case cases[] = {
      {SubstitutionModel::PDiff, 2.0, std::nullopt, true},        {SubstitutionModel::PDiff, std::nullopt, 0.0, false},
      {SubstitutionModel::PDiff, std::nullopt, -0.0, false},      {SubstitutionModel::PDiff, std::nullopt, 0.2, true},
      {SubstitutionModel::JukesCantor, 2.0, std::nullopt, false},
  };
  const std::string warning =
      "Log Warning: Rate-variation parameters (gamma shape / invariant sites) have no effect on the PDiff model and "
      "are ignored.";
  for (const Case& c : cases) {
    VeskConfig v = config(0, c.model);
    v.gamma_shape = c.gamma;
    v.p_invar = c.p_invar;
    RecordingSink sink;
    ASSERT_TRUE(compute_tree(std::move(v), &sink).ok());
    EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), warning), c.warns ? 1 : 0);
  }

  VeskConfig refused = config(0, SubstitutionModel::PDiff);
  refused.gamma_shape = 0.0;
  RecordingSink sink;
  const auto failed = compute_tree(std::move(refused), &sink);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(error_message(failed.error()), "Gamma shape parameter must be a finite positive number, got 0");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"MsaValidated 4 10", "AlphabetDetected DNA"}));
}

TEST_F(TreeCall, IncompatibleModelAfterEventsAndDuplicateBeforeAny) {
  VeskConfig poisson = config(0, SubstitutionModel::Poisson);
  poisson.alphabet = Alphabet::DNA;
  RecordingSink sink;
  const auto incompatible = compute_tree(std::move(poisson), &sink);
  ASSERT_FALSE(incompatible.ok());
  EXPECT_EQ(error_variant_name(incompatible.error()), "IncompatibleModel");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"MsaValidated 4 10", "AlphabetDetected DNA"}));

  VeskConfig kimura = config(0, SubstitutionModel::Kimura2P);
  kimura.msa = {{"a", "MKVL"}, {"b", "MKVI"}};
  RecordingSink protein_sink;
  const auto detected = compute_tree(std::move(kimura), &protein_sink);
  ASSERT_FALSE(detected.ok());
  EXPECT_EQ(error_message(detected.error()), "Substitution model Kimura2P is incompatible with Protein alphabet");
  EXPECT_EQ(protein_sink.lines.back(), "AlphabetDetected Protein");

  VeskConfig duplicate = config(0);
  duplicate.msa = {{"a", "ACGT"}, {"a", "ACGT"}};
  RecordingSink silent;
  EXPECT_EQ(error_variant_name(compute_tree(std::move(duplicate), &silent).error()), "DuplicateIdentifier");
  EXPECT_TRUE(silent.lines.empty());
}

struct FailedCallCase {
  const char* name;
  std::uint64_t replicates;
  std::uint64_t threads;
  Result<std::uint64_t, int> (*seed)();  // nullptr: the fixture's counting seed
  detail::ThreadStartHook thread_start;  // nullptr: the system's own
  const char* message;
  int seed_requests;
  // What the sink gets before the progress lines; nullopt: the call has no
  // sink.
  std::optional<std::vector<std::string>> events;
  // The replicates that can arrive before the failure, each reported once.
  std::uint64_t progress_at_most;
};

void PrintTo(const FailedCallCase& c, std::ostream* os) { *os << c.name; }

class FailedCall : public TreeCall, public testing::WithParamInterface<FailedCallCase> {};

TEST_P(FailedCall, ReturnsTheFailureAfterItsEvents) {
  const FailedCallCase& c = GetParam();
  std::optional<ScopedSeedSource> seed;
  if (c.seed != nullptr) seed.emplace(c.seed);
  const ScopedThreadStartHook hook(c.thread_start);
  VeskConfig v = config(c.replicates);
  v.num_threads = c.threads;
  RecordingSink sink;
  const auto output = compute_tree(std::move(v), c.events ? &sink : nullptr);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(error_variant_name(output.error()), "AlgorithmFailure");
  EXPECT_EQ(error_message(output.error()), c.message);
  EXPECT_EQ(g_seed_requests.load(), c.seed_requests);
  if (!c.events) return;
  const std::size_t n = c.events->size();
  ASSERT_GE(sink.lines.size(), n);
  EXPECT_EQ(std::vector<std::string>(sink.lines.begin(), sink.lines.begin() + n), *c.events);
  EXPECT_TRUE(std::all_of(sink.lines.begin() + n, sink.lines.end(),
                          [](const std::string& l) { return l.rfind("BootstrapProgress", 0) == 0; }));
  EXPECT_LE(sink.lines.size() - n, c.progress_at_most);
}

constexpr const char* kThreadRefused = "Vesk algorithm failure: Resource temporarily unavailable (os error 11)";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FailedCall,
    testing::Values(
        // A failed seed cancels nothing: every replicate asks for its seed.
        FailedCallCase{"seed_failure_after_every_replicate", 20, 3, &third_seed_fails, nullptr,
                       "Vesk algorithm failure: RNG error: OS Error: 5", 20,
                       std::vector<std::string>{"MsaValidated 4 10", "AlphabetDetected DNA", "BootstrapStarted 20"},
                       19},
        FailedCallCase{"several_failures_first_arrival_wins", 8, 2, &first_request_fails_last, nullptr,
                       "Vesk algorithm failure: RNG error: OS Error: 101", 8, std::nullopt, 0},
        FailedCallCase{"replicate_pool_cannot_be_built", 4, 3, nullptr, &refuse_every_thread, kThreadRefused, 0,
                       std::vector<std::string>{"MsaValidated 4 10", "AlphabetDetected DNA", "BootstrapStarted 4"}, 0},
        FailedCallCase{"main_pool_cannot_be_built_without_bootstrap", 0, 3, nullptr, &refuse_every_thread,
                       kThreadRefused, 0,
                       std::vector<std::string>{"MsaValidated 4 10", "AlphabetDetected DNA", "ComputingDistances"}, 0}),
    [](const testing::TestParamInfo<FailedCallCase>& info) { return std::string(info.param.name); });

TEST_F(TreeCall, FeederThreadThatCannotStartStops) {
  g_thread_starts = 0;
  const ScopedThreadStartHook hook(&refuse_fourth_thread);
  testing::internal::CaptureStderr();
  try {
    (void)compute_tree(config(4), nullptr);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "failed to spawn thread: Resource temporarily unavailable (os error 11)");
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_seed_requests.load(), 0);
}

// Each replicate asks for its seed first; this source takes a millisecond to
// answer, so that no pool thread can begin two replicates in the moment a
// stop takes to reach them.
Result<std::uint64_t, int> slow_counting_seed() {
  g_seed_requests.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 42;
}

// A stop out of the sink (the callback's panic) ends a long bootstrap within
// about one replicate per pool thread: the replicates already running end,
// and those not yet begun are skipped.
TEST_F(TreeCall, StopFromTheSinkSkipsTheReplicatesNotBegun) {
  const ScopedSeedSource seed(&slow_counting_seed);
  class StoppingSink : public EventSink {
   public:
    void emit_event(AnalysisEvent event) override {
      if (!std::holds_alternative<BootstrapProgress>(event)) return;
      requested_at_stop = g_seed_requests.load();
      panic("sink stop");
    }
    int requested_at_stop = 0;
  } sink;
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)compute_tree(config(2000), &sink), Panic);
  testing::internal::GetCapturedStderr();
  EXPECT_GT(sink.requested_at_stop, 0);
  // Begun after the stop: only by a thread that had just passed the test.
  EXPECT_LE(g_seed_requests.load() - sink.requested_at_stop, 3);
}

// Refuses the thread start numbered g_refused_start (0 for the first) and
// lets every other through.
std::atomic<int> g_refused_start{-1};
int refuse_one_start(std::size_t stack_size, void* (*entry)(void*), void* argument, pthread_t* thread) {
  if (g_thread_starts.fetch_add(1) == g_refused_start.load()) return EAGAIN;
  return detail::start_thread_with_pthreads(stack_size, entry, argument, thread);
}

struct ThreadCase {
  const char* name;
  std::uint64_t replicates;
  int refused_start;  // -1: none
  Result<std::uint64_t, int> (*seed)();
  bool sink_stops;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ThreadsOfACall : public TreeCall, public testing::WithParamInterface<ThreadCase> {};

// However a call ends, it returns (or stops) only once every thread it
// started has ended: the process has as many threads after it as before.
// With 3 threads a bootstrapped call starts the replicate pool (starts 0 to
// 2), the feeder (3) and the main pool (4 to 6).
TEST_P(ThreadsOfACall, LeavesNoThreadBehind) {
  const ThreadCase& c = GetParam();
  g_thread_starts = 0;
  g_refused_start = c.refused_start;
  const ScopedThreadStartHook hook(&refuse_one_start);
  std::optional<ScopedSeedSource> seed;
  if (c.seed != nullptr) seed.emplace(c.seed);
  RecordingSink sink;
  if (c.sink_stops) sink.throw_at = 4;  // at the first progress
  const std::size_t threads_before = testing_threads::baseline_thread_count();
  testing::internal::CaptureStderr();
  try {
    (void)compute_tree(config(c.replicates), &sink);
  } catch (const Panic&) {
  } catch (const std::bad_alloc&) {
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing_threads::thread_count(), threads_before);
  EXPECT_GT(g_thread_starts.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ThreadsOfACall,
                         testing::Values(ThreadCase{"no_bootstrap", 0, -1, nullptr, false},
                                         ThreadCase{"bootstrap", 6, -1, nullptr, false},
                                         ThreadCase{"sink_stops", 60, -1, &slow_counting_seed, true},
                                         ThreadCase{"replicate_panics", 6, -1, &seed_panics, false},
                                         ThreadCase{"replicate_out_of_memory", 6, -1, &seed_out_of_memory, false},
                                         ThreadCase{"replicate_error", 6, -1, &third_seed_fails, false},
                                         ThreadCase{"replicate_pool_refused", 6, 1, nullptr, false},
                                         ThreadCase{"feeder_refused", 6, 3, nullptr, false},
                                         ThreadCase{"main_pool_refused", 6, 5, nullptr, false},
                                         ThreadCase{"only_pool_refused", 0, 2, nullptr, false}),
                         [](const testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

TEST_F(TreeCall, ReplicateStopBecomesScopedThreadPanic) {
  const ScopedSeedSource seed(&seed_panics);
  testing::internal::CaptureStderr();
  try {
    (void)compute_tree(config(10), nullptr);
    ADD_FAILURE() << "no stop";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "a scoped thread panicked");
  }
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("seed source broke"), std::string::npos);
  EXPECT_EQ(g_seed_requests.load(), 10);
}

TEST_F(TreeCall, ReplicateOutOfMemoryReachesTheCaller) {
  const ScopedSeedSource seed(&seed_out_of_memory);
  EXPECT_THROW((void)compute_tree(config(6), nullptr), std::bad_alloc);
  EXPECT_EQ(g_seed_requests.load(), 6);
}

TEST_F(TreeCall, SinkCanRunANestedCall) {
  class NestingSink : public EventSink {
   public:
    void emit_event(AnalysisEvent event) override {
      if (std::holds_alternative<BootstrapProgress>(event) && !nested) {
        nested = compute_tree(TreeCall::config(2), nullptr).ok();
      }
    }
    bool nested = false;
  } sink;
  const auto output = compute_tree(config(4), &sink);
  EXPECT_TRUE(output.ok());
  EXPECT_TRUE(sink.nested);
}

}  // namespace
}  // namespace vesk
