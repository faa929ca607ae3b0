// Throughput of the matrix builder: site-pairs per second per thread for
// each of the eight instances, on one thread and on every processor, and the
// process's peak memory. Not a test: it prints numbers.
//
//   distance_bench [rows] [sites] [repeats] [instance]   (default 1000 10000 3, every instance)
//   distance_bench --help
//
// Naming one instance (as the table names it, e.g. Kimura2P) times only
// that one, for repeated runs on a large input. It takes at least 2 rows and
// 1 site, and repeats of at least 1.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/pool_size.hpp"
#include "base/worker_pool.hpp"
#include "command_line.hpp"
#include "distance_matrix/build_distance_matrix.hpp"
#include "distance_matrix/site_planes.hpp"
#include "generated_alignment.hpp"
#include "lib/entry_steps.hpp"

namespace {

using vesk::Alphabet;
using vesk::DistanceInstance;

vesk::Msa generate(std::uint64_t rows, std::uint64_t sites, Alphabet alphabet, std::uint32_t seed) {
  const std::string_view letters = alphabet == Alphabet::DNA ? "ACGTN" : "ARNDCQEGHILKMFPSTWYVX";
  auto msa = vesk::encode_records(vesk::bench::generate_records(rows, sites, letters, 0.15, seed), alphabet);
  if (!msa) std::abort();
  return std::move(*msa);
}

// Best run in seconds, of at least `repeats` runs and at least half a
// second of runs: the machine is shared, and the best run is the one least
// disturbed by others.
double time_build(std::uint64_t threads, DistanceInstance instance, const vesk::Msa& msa,
                  const vesk::RateVariation& rates, int repeats) {
  auto pool = vesk::build_thread_pool(threads);
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().c_str());
    std::exit(1);
  }
  double best = 1e300;
  double spent = 0.0;
  for (int k = 0; k < repeats || spent < 0.5; ++k) {
    const auto start = std::chrono::steady_clock::now();
    const vesk::DistanceMatrix matrix =
        vesk::run_in_pool(*pool, [&] { return vesk::build_distance_matrix(instance, msa, rates); });
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (matrix.values.empty()) std::abort();
    best = std::min(best, elapsed.count());
    spent += elapsed.count();
  }
  return best;
}

// Where path_rate leaves its sum of counts, so that the counting is not
// optimized away. The sum may be 0: with few sites the sampled rows can
// agree at every one.
volatile std::uint64_t counted_sink = 0;

// Site-pairs per second of one counting path alone, on one thread: every
// pair of the first `rows` rows, packed once.
double path_rate(vesk::SimdLevel level, const vesk::Msa& msa, Alphabet alphabet, vesk::CounterSet set,
                 std::uint64_t rows) {
  vesk::detail::SitePlanes planes(rows, msa.n_sites, alphabet);
  for (std::uint64_t r = 0; r < rows; ++r) {
    if (!vesk::detail::pack_row(level, msa.sequences[r].data(), msa.n_sites, alphabet, planes.row(r))) std::abort();
  }
  const vesk::detail::PairCounter count = vesk::detail::pair_counter(level, alphabet, set);
  double best = 1e300;
  std::uint64_t check = 0;
  for (int k = 0; k < 3; ++k) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 1; i < rows; ++i) {
      for (std::uint64_t j = 0; j < i; ++j) {
        vesk::SiteCounts counts{};
        count(planes.row(i), planes.row(j), planes.words(), counts);
        check += counts.differing;
      }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  counted_sink = check;
  return static_cast<double>(rows * (rows - 1) / 2) * static_cast<double>(msa.n_sites) / best;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  struct Row {
    const char* name;
    DistanceInstance instance;
  };
  const Row instances[] = {
      {"PDiff (DNA)", DistanceInstance::PDiffDna}, {"JukesCantor", DistanceInstance::JukesCantor},
      {"Kimura2P", DistanceInstance::Kimura2P},    {"TajimaNei", DistanceInstance::TajimaNei},
      {"Tamura", DistanceInstance::Tamura},        {"PDiff (protein)", DistanceInstance::PDiffProtein},
      {"Poisson", DistanceInstance::Poisson},      {"KimuraProtein", DistanceInstance::KimuraProtein},
  };
  std::vector<std::string> names;
  std::vector<std::string> dna_names;
  std::vector<std::string> protein_names;
  for (const Row& row : instances) {
    names.emplace_back(row.name);
    (vesk::instance_alphabet(row.instance) == Alphabet::DNA ? dna_names : protein_names).emplace_back(row.name);
  }
  std::string usage =
      "usage: distance_bench [rows] [sites] [repeats] [instance]\n"
      "\n"
      "Times the distance matrix of each instance on one thread and on every processor, on\n"
      "generated alignments of rows x sites, and prints the process's peak memory.\n"
      "  rows      sequences, at least 2 (default 1000)\n"
      "  sites     sites per sequence, at least 1 (default 10000)\n"
      "  repeats   timed runs per figure, of which the best counts; at least 1 (default 3)\n"
      "  instance  time only this one (default: every instance), as the table names it:\n";
  usage += "            DNA:     " + vesk::bench::quoted_list(dna_names) + "\n";
  usage += "            protein: " + vesk::bench::quoted_list(protein_names) + "\n";
  const vesk::bench::CommandLine line("distance_bench", argc, argv, usage);
  const auto& arguments = line.positional(4);
  // A distance needs two rows; the rates divide by the count of pairs.
  const std::uint64_t rows = arguments.size() > 0 ? line.count("rows", arguments[0], 2) : 1000;
  const std::uint64_t sites = arguments.size() > 1 ? line.count("sites", arguments[1], 1) : 10000;
  const int repeats = arguments.size() > 2 ? static_cast<int>(line.count("repeats", arguments[2], 1, INT_MAX)) : 3;
  const std::string only = arguments.size() > 3 ? std::string(arguments[3]) : "";
  if (arguments.size() > 3 &&
      std::none_of(std::begin(instances), std::end(instances), [&](const Row& row) { return only == row.name; })) {
    line.fail("no instance named '" + only + "' (one of " + vesk::bench::quoted_list(names) + ")");
  }
  const std::uint64_t cores = vesk::detail::processor_count();

  const vesk::Msa dna = generate(rows, sites, Alphabet::DNA, 1);
  const vesk::Msa protein = generate(rows, sites, Alphabet::Protein, 2);
  std::printf("alignment: %llu rows x %llu sites, peak memory after generating both: %.1f MiB\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(sites), peak_mib());
  const double site_pairs =
      static_cast<double>(rows) * static_cast<double>(rows - 1) / 2.0 * static_cast<double>(sites);

  // One build first, on every core, for the peak memory of a call: the
  // alignments, the condensed values, the packed rows and the threads.
  // Later figures also hold what the allocator keeps after many calls.
  {
    const double before = peak_mib();
    auto pool = vesk::build_thread_pool(cores);
    if (!pool) std::abort();
    const vesk::DistanceMatrix matrix = vesk::run_in_pool(*pool, [&] {
      return vesk::build_distance_matrix(DistanceInstance::PDiffProtein, protein, {});
    });
    const double values_mib = static_cast<double>(matrix.values.size()) * 8.0 / (1024.0 * 1024.0);
    const double planes_mib = static_cast<double>(rows * vesk::detail::plane_count(Alphabet::Protein) *
                                                  vesk::detail::words_per_plane(sites) * 8) /
                              (1024.0 * 1024.0);
    std::printf(
        "peak memory of one protein build on %llu threads: %.1f MiB (+%.1f MiB over the alignments; "
        "condensed values %.1f MiB, packed rows %.1f MiB)\n",
        static_cast<unsigned long long>(cores), peak_mib(), peak_mib() - before, values_mib, planes_mib);
  }

  const vesk::RateVariation rates{0.5, 0.1};
  std::printf("%-16s %14s %14s %8s   (site-pairs/s per thread; %llu cores)\n", "instance", "1 thread", "all cores",
              "scaling", static_cast<unsigned long long>(cores));
  for (const Row& row : instances) {
    if (!only.empty() && only != row.name) continue;
    const vesk::Msa& msa = vesk::instance_alphabet(row.instance) == Alphabet::DNA ? dna : protein;
    const double one = site_pairs / time_build(1, row.instance, msa, rates, repeats);
    const double all = site_pairs / time_build(cores, row.instance, msa, rates, repeats) / static_cast<double>(cores);
    std::printf("%-16s %14.3e %14.3e %8.2f\n", row.name, one, all, all / one);
  }
  std::printf("peak memory after every run: %.1f MiB (with what the allocator keeps between runs)\n", peak_mib());

  std::printf("\ncounting paths alone, 1 thread, %llu rows (site-pairs/s; the builder uses %s)\n",
              static_cast<unsigned long long>(std::min<std::uint64_t>(rows, 200)),
              vesk::simd_level_name(vesk::best_simd_level()).data());
  std::printf("%-8s %14s %14s %14s %14s\n", "path", "DNA L,D", "DNA L,D,P,Q,GC", "DNA c,x", "protein L,D");
  for (const vesk::SimdLevel level : vesk::available_simd_levels()) {
    const std::uint64_t sample = std::min<std::uint64_t>(rows, 200);
    std::printf("%-8s %14.3e %14.3e %14.3e %14.3e\n", vesk::simd_level_name(level).data(),
                path_rate(level, dna, Alphabet::DNA, vesk::CounterSet::Mismatches, sample),
                path_rate(level, dna, Alphabet::DNA, vesk::CounterSet::TransitionsGc, sample),
                path_rate(level, dna, Alphabet::DNA, vesk::CounterSet::Composition, sample),
                path_rate(level, protein, Alphabet::Protein, vesk::CounterSet::Mismatches, sample));
  }
  return 0;
}
