// Throughput of the matrix builder: site-pairs per second per thread for
// each of the eight instances, on one thread and on every processor, and the
// process's peak memory. Not a test: it prints numbers.
//
//   distance_bench [rows] [sites] [repeats]   (default 1000 10000 3)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "distance_matrix/build_distance_matrix.hpp"
#include "lib/worker_pool.hpp"

namespace {

using vesk::Alphabet;
using vesk::DistanceInstance;

// Rows mutated from one ancestor with about 10% gaps, so that the distances
// stay finite and every code turns up.
vesk::Msa generate(std::uint64_t rows, std::uint64_t sites, Alphabet alphabet, std::uint32_t seed) {
  const std::string letters = alphabet == Alphabet::DNA ? "ACGTN" : "ARNDCQEGHILKMFPSTWYVX";
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string ancestor(sites, 'A');
  for (char& c : ancestor) c = letters[pick(engine)];
  vesk::Msa msa;
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::string row = ancestor;
    for (char& c : row) {
      const double u = unit(engine);
      if (u < 0.10) {
        c = '-';
      } else if (u < 0.25) {
        c = letters[pick(engine)];
      }
    }
    std::string name = "seq";
    name += std::to_string(r);
    const auto pushed = alphabet == Alphabet::DNA ? vesk::push_sequence<vesk::DnaCodes>(msa, name, row)
                                                  : vesk::push_sequence<vesk::ProteinCodes>(msa, name, row);
    if (!pushed) std::abort();
  }
  return msa;
}

// Best of `repeats` runs, in seconds.
double time_build(std::uint64_t threads, DistanceInstance instance, const vesk::Msa& msa,
                  const vesk::RateVariation& rates, int repeats) {
  auto pool = vesk::build_thread_pool(threads);
  if (!pool) {
    std::fprintf(stderr, "pool: %s\n", pool.error().c_str());
    std::exit(1);
  }
  double best = 1e300;
  for (int k = 0; k < repeats; ++k) {
    const auto start = std::chrono::steady_clock::now();
    const vesk::DistanceMatrix matrix =
        vesk::run_in_pool(*pool, [&] { return vesk::build_distance_matrix(instance, msa, rates); });
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (matrix.values.empty()) std::abort();
    best = std::min(best, elapsed.count());
  }
  return best;
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const std::uint64_t sites = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  const std::uint64_t cores = vesk::detail::processor_count();

  const vesk::Msa dna = generate(rows, sites, Alphabet::DNA, 1);
  const vesk::Msa protein = generate(rows, sites, Alphabet::Protein, 2);
  std::printf("alignment: %llu rows x %llu sites, peak memory after generating both: %.1f MiB\n",
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(sites), peak_mib());
  const double site_pairs = static_cast<double>(rows) * static_cast<double>(rows - 1) / 2.0 * static_cast<double>(sites);

  struct Row {
    const char* name;
    DistanceInstance instance;
  };
  const Row instances[] = {
      {"PDiff (DNA)", DistanceInstance::PDiffDna},        {"JukesCantor", DistanceInstance::JukesCantor},
      {"Kimura2P", DistanceInstance::Kimura2P},           {"TajimaNei", DistanceInstance::TajimaNei},
      {"Tamura", DistanceInstance::Tamura},               {"PDiff (protein)", DistanceInstance::PDiffProtein},
      {"Poisson", DistanceInstance::Poisson},             {"KimuraProtein", DistanceInstance::KimuraProtein},
  };
  const vesk::RateVariation rates{0.5, 0.1};
  std::printf("%-16s %14s %14s %8s   (site-pairs/s per thread; %llu cores)\n", "instance", "1 thread",
              "all cores", "scaling", static_cast<unsigned long long>(cores));
  for (const Row& row : instances) {
    const vesk::Msa& msa = vesk::instance_alphabet(row.instance) == Alphabet::DNA ? dna : protein;
    const double one = site_pairs / time_build(1, row.instance, msa, rates, repeats);
    const double all = site_pairs / time_build(cores, row.instance, msa, rates, repeats) / static_cast<double>(cores);
    std::printf("%-16s %14.3e %14.3e %8.2f\n", row.name, one, all, all / one);
  }
  std::printf("peak memory: %.1f MiB\n", peak_mib());
  return 0;
}
