// Wall time of a bootstrapped tree call against the bound set by its parts:
// T0, the same call without bootstrap on every processor, and T1, one
// replicate (its matrix and its tree) on one thread. Replicates keep every
// processor busy while the calling thread merges, so the call should take
// little more than T0 + R x T1 / c. Prints numbers; asserts nothing.
//
//   bootstrap_bench [rows] [sites] [replicates]   (default 500 2000 100, each at least 1)
//   bootstrap_bench --help
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "base/pool_size.hpp"
#include "base/worker_pool.hpp"
#include "command_line.hpp"
#include "generated_alignment.hpp"
#include "lib/bootstrap_phase.hpp"
#include "lib/entry_steps.hpp"
#include "lib/tree_entry.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_tree_call(const vesk::SequenceList& records, std::uint64_t replicates) {
  vesk::VeskConfig config;
  config.msa = records;
  config.n_bootstrap_samples = replicates;
  config.substitution_model = vesk::SubstitutionModel::JukesCantor;
  const auto start = std::chrono::steady_clock::now();
  const auto output = vesk::compute_tree(std::move(config), nullptr);
  const double elapsed = seconds_since(start);
  if (!output) {
    std::fprintf(stderr, "tree call failed: %s\n", vesk::error_message(output.error()).c_str());
    std::exit(1);
  }
  return elapsed;
}

// One replicate's matrix and tree on a pool of one thread, best of three.
double time_one_replicate(const vesk::SequenceList& records) {
  auto msa = vesk::encode_records(records, vesk::Alphabet::DNA);
  auto pool = vesk::build_thread_pool(1);
  if (!msa || !pool) std::exit(1);
  const vesk::LeafIndex leaf_index = vesk::build_leaf_index(msa->identifiers);
  const vesk::RateVariation rates;
  double best = 1e300;
  for (int k = 0; k < 3; ++k) {
    const auto start = std::chrono::steady_clock::now();
    const auto message = vesk::run_in_pool(*pool, [&] {
      return vesk::run_bootstrap_replicate(vesk::DistanceInstance::JukesCantor, *msa, leaf_index, rates);
    });
    if (!message) std::exit(1);
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const vesk::bench::CommandLine line(
      "bootstrap_bench", argc, argv,
      "usage: bootstrap_bench [rows] [sites] [replicates]\n"
      "\n"
      "Wall time of a bootstrapped JukesCantor tree call on a generated DNA alignment of rows x sites,\n"
      "against T0 + R x T1 / c: T0 the call without bootstrap, T1 one replicate on one thread,\n"
      "R the replicates and c the processors.\n"
      "  rows        sequences, at least 1 (default 500)\n"
      "  sites       sites per sequence, at least 1 (default 2000)\n"
      "  replicates  bootstrap replicates, at least 1 (default 100)\n");
  const auto& arguments = line.positional(3);
  // The tree call refuses an alignment without rows or sites, and without
  // replicates there is no bootstrap to time.
  const std::uint64_t rows = arguments.size() > 0 ? line.count("rows", arguments[0], 1) : 500;
  const std::uint64_t sites = arguments.size() > 1 ? line.count("sites", arguments[1], 1) : 2000;
  const std::uint64_t replicates = arguments.size() > 2 ? line.count("replicates", arguments[2], 1) : 100;
  const std::uint64_t cores = vesk::detail::processor_count();
  const vesk::SequenceList records = vesk::bench::generate_records(rows, sites, "ACGT", 0.20, 7);

  const double t1 = time_one_replicate(records);
  const double t0 = time_tree_call(records, 0);
  const double with_bootstrap = time_tree_call(records, replicates);
  const double bound = t0 + static_cast<double>(replicates) * t1 / static_cast<double>(cores);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("alignment %llu x %llu, %llu replicates, %llu processors, JukesCantor\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(sites),
              static_cast<unsigned long long>(replicates), static_cast<unsigned long long>(cores));
  std::printf("  one replicate, 1 thread (T1)      %8.3f s\n", t1);
  std::printf("  no bootstrap, all cores (T0)      %8.3f s\n", t0);
  std::printf("  with bootstrap, all cores         %8.3f s\n", with_bootstrap);
  std::printf("  T0 + R x T1 / c                   %8.3f s   (ratio %.2f; target <= 1.30)\n", bound,
              with_bootstrap / bound);
  std::printf("  peak memory                       %8.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
