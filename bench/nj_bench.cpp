// Seconds per neighbor-joining tree, single-threaded, and the peak memory of
// the run that built it.
//
//   nj_bench [--input=paths|simulated] [--search=NAME]... [--repeat=K]
//            [--saturated=F] [N]...
//   nj_bench --help
//
// NAME is one of best, best-full, scalar-full, scalar-pruned, avx2-full,
// avx2-pruned, avx512-full, avx512-pruned (default: best, i.e. what
// neighbor_joining uses), of those this processor runs. N is at least 3, K
// at least 1 and F from 0 to 1.
//
// --input=paths (the default; N defaults to 1000 3000 8000): the distances
// are path lengths on a random tree with up to 10% noise. --saturated=F
// makes a fraction F of them +inf, as saturated pairs give: the run then
// leaves the pruned search for the full rules. With --input=simulated,
// --saturated is refused.
//
// --input=simulated (N defaults to 1000 3000 4000 8000 16000): the core's
// own JukesCantor distances of an alignment of 1000 sites evolved along a
// random tree (pure-birth topology, exponential edges, K80 with gamma site
// rates; the seed is fixed per N), as a real alignment gives them. The
// matrix is built on every processor the process may use; only the joining
// is timed, on the calling thread.
//
// Every run is a child process of its own, so that its peak resident memory
// (input, matrix and search together) is its own. The table at the end
// gives per N the best of the K runs, the spread between the slowest and the
// best, the peak memory as a multiple of the condensed matrix, and the
// growth exponent log(t / t_prev) / log(N / N_prev) against the size before.
// Each run's line also tells how many joins were left to the full scan,
// the others' pairs having come from the ordered rows.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/worker_pool.hpp"
#include "command_line.hpp"
#include "distance_matrix/build_distance_matrix.hpp"
#include "simulated_alignment.hpp"
#include "vesk/neighbor_joining.hpp"

namespace {

using vesk::DistanceMatrix;
using vesk::SimdLevel;
using vesk::detail::PairSearch;

DistanceMatrix tree_like_matrix(std::uint64_t n, std::uint64_t seed, double saturated) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Join random clusters until one is left; each join hangs both under a
  // new node with random edge lengths. depth[] is the path length from the
  // new node down, kept per leaf relative to the cluster's top.
  struct Cluster {
    std::vector<std::uint32_t> leaves;
  };
  std::vector<Cluster> clusters(n);
  std::vector<double> height(n, 0.0);  // leaf's path length to its cluster's top
  for (std::uint64_t k = 0; k < n; ++k) clusters[k].leaves = {static_cast<std::uint32_t>(k)};
  std::vector<double> values(vesk::condensed_size(n));
  while (clusters.size() > 1) {
    const std::size_t a = rng() % clusters.size();
    std::size_t b = rng() % (clusters.size() - 1);
    if (b >= a) ++b;
    const double edge_a = 0.01 + 0.1 * unit(rng);
    const double edge_b = 0.01 + 0.1 * unit(rng);
    for (std::uint32_t x : clusters[a].leaves) height[x] += edge_a;
    for (std::uint32_t y : clusters[b].leaves) height[y] += edge_b;
    for (std::uint32_t x : clusters[a].leaves) {
      for (std::uint32_t y : clusters[b].leaves) {
        const double noise = 1.0 + 0.1 * (unit(rng) - 0.5);
        values[vesk::condensed_index(x, y)] = (height[x] + height[y]) * noise;
      }
    }
    clusters[a].leaves.insert(clusters[a].leaves.end(), clusters[b].leaves.begin(), clusters[b].leaves.end());
    clusters[b] = std::move(clusters.back());
    clusters.pop_back();
  }
  for (double& value : values) {
    if (unit(rng) < saturated) value = std::numeric_limits<double>::infinity();
  }
  std::vector<std::string> names;
  for (std::uint64_t k = 0; k < n; ++k) names.push_back("seq" + std::to_string(k));
  return DistanceMatrix{std::move(values), std::move(names)};
}

// Every search this processor runs, by the name --search gives it.
std::vector<std::pair<std::string, PairSearch>> search_choices() {
  const SimdLevel best = vesk::best_simd_level();
  std::vector<std::pair<std::string, PairSearch>> choices = {{"best", {best, true}}, {"best-full", {best, false}}};
  for (const SimdLevel level : vesk::available_simd_levels()) {
    const std::string level_name(vesk::simd_level_name(level));
    choices.push_back({level_name + "-full", {level, false}});
    choices.push_back({level_name + "-pruned", {level, true}});
  }
  return choices;
}

// A fraction from 0 to 1 written as a number alone, as from_chars reads it.
double parse_fraction(const vesk::bench::CommandLine& line, std::string_view what, std::string_view text) {
  double value = 0.0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || !(value >= 0.0 && value <= 1.0)) {
    line.fail(std::string(what) + " must be a number from 0 to 1, not '" + std::string(text) + "'");
  }
  return value;
}

struct Options {
  bool simulated = false;
  double saturated = 0.0;
};

// What a child process reports back through its pipe.
struct RunFigures {
  int failed = 0;
  double seconds = 0.0;
  double peak_bytes = 0.0;
  std::uint64_t non_finite = 0;  // distances that are not finite
  vesk::detail::JoinCounts joins;
};

RunFigures run_once(std::uint64_t n, const PairSearch& search, const Options& options) {
  RunFigures figures;
  DistanceMatrix matrix;
  if (options.simulated) {
    vesk::bench::SimulationSettings settings;
    settings.rows = n;
    settings.seed = 1000003 * n + 17;
    vesk::Msa msa = vesk::bench::simulate_alignment(settings);
    auto pool = vesk::build_thread_pool(std::nullopt);
    if (!pool) std::exit(1);
    matrix = vesk::run_in_pool(*pool, [&] {
      return vesk::build_distance_matrix(vesk::DistanceInstance::JukesCantor, msa, vesk::RateVariation{});
    });
    // The alignment stays alive through the joining, as in a tree call.
    for (double d : matrix.values) figures.non_finite += std::isfinite(d) ? 0 : 1;
    const auto start = std::chrono::steady_clock::now();
    vesk::Result<vesk::TreeNode> tree = vesk::detail::neighbor_joining(std::move(matrix), search, figures.joins);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.failed = tree ? 0 : 1;
  } else {
    matrix = tree_like_matrix(n, 42 + n, options.saturated);
    const auto start = std::chrono::steady_clock::now();
    vesk::Result<vesk::TreeNode> tree = vesk::detail::neighbor_joining(std::move(matrix), search, figures.joins);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.failed = tree ? 0 : 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  figures.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return figures;
}

RunFigures run_in_child(std::uint64_t n, const PairSearch& search, const Options& options) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) std::exit(1);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) std::exit(1);
  if (child == 0) {
    close(pipe_ends[0]);
    const RunFigures figures = run_once(n, search, options);
    const ssize_t written = write(pipe_ends[1], &figures, sizeof figures);
    _exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
  }
  close(pipe_ends[1]);
  RunFigures figures;
  const ssize_t got = read(pipe_ends[0], &figures, sizeof figures);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run n=%llu did not finish\n", static_cast<unsigned long long>(n));
    std::exit(1);
  }
  return figures;
}

struct Row {
  std::uint64_t n;
  std::string search;
  double best;
  double slowest;
  double peak_bytes;
};

void print_table(const std::vector<Row>& rows) {
  std::printf("\n%8s %-14s %10s %8s %10s %8s %9s\n", "n", "search", "seconds", "spread", "peak MiB", "x matrix",
              "exponent");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    const double matrix_bytes = static_cast<double>(row.n) * static_cast<double>(row.n - 1) / 2.0 * 8.0;
    char exponent[32] = "";
    for (std::size_t before = r; before-- > 0;) {
      if (rows[before].search != row.search) continue;
      const double e = std::log(row.best / rows[before].best) /
                       std::log(static_cast<double>(row.n) / static_cast<double>(rows[before].n));
      std::snprintf(exponent, sizeof exponent, "%.2f", e);
      break;
    }
    std::printf("%8llu %-14s %10.6f %7.0f%% %10.1f %8.2f %9s\n", static_cast<unsigned long long>(row.n),
                row.search.c_str(), row.best, 100.0 * (row.slowest / row.best - 1.0), row.peak_bytes / 1048576.0,
                row.peak_bytes / matrix_bytes, exponent);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, PairSearch>> choices = search_choices();
  std::vector<std::string> names;
  for (const auto& choice : choices) names.push_back(choice.first);
  std::string usage =
      "usage: nj_bench [--input=paths|simulated] [--search=NAME]... [--repeat=K] [--saturated=F] [N]...\n"
      "\n"
      "Seconds per neighbor-joining tree on one thread and the peak memory of each run, every\n"
      "run a child process of its own; a table of the best runs per N and search ends the output.\n"
      "  --input=paths      path lengths on a random tree with up to 10% noise (the default;\n"
      "                     N defaults to 1000 3000 8000)\n"
      "  --input=simulated  the core's JukesCantor distances of 1000-site alignments evolved\n"
      "                     along random trees (N defaults to 1000 3000 4000 8000 16000)\n"
      "  --search=NAME      how each join's pair is found, once per --search (default best);\n"
      "                     the searches this processor runs:\n";
  for (std::size_t k = 0; k < names.size(); k += 2) {
    usage += "                     " + vesk::bench::quoted_list({names.begin() + k, names.begin() + k + 2}) + "\n";
  }
  usage +=
      "  --repeat=K         runs per N and search, at least 1 (default 1)\n"
      "  --saturated=F      with --input=paths, make a fraction F from 0 to 1 of the distances\n"
      "                     +inf (default 0); refused with --input=simulated\n"
      "  N                  tree sizes, each from 3 to 4294967295\n";
  const vesk::bench::CommandLine line("nj_bench", argc, argv, usage);

  std::vector<std::uint64_t> sizes;
  std::vector<std::pair<std::string, PairSearch>> searches;
  int repeat = 1;
  Options options;
  bool saturated_given = false;
  for (const std::string_view argument : line.arguments()) {
    if (argument.starts_with("--search=")) {
      const std::string_view name = argument.substr(9);
      const auto choice =
          std::find_if(choices.begin(), choices.end(), [&](const auto& entry) { return entry.first == name; });
      if (choice == choices.end()) {
        line.fail("unknown or unavailable search '" + std::string(name) + "' (one of " +
                  vesk::bench::quoted_list(names) + ")");
      }
      searches.push_back(*choice);
    } else if (argument.starts_with("--saturated=")) {
      options.saturated = parse_fraction(line, "--saturated", argument.substr(12));
      saturated_given = true;
    } else if (argument.starts_with("--repeat=")) {
      repeat = static_cast<int>(line.count("--repeat", argument.substr(9), 1, INT_MAX));
    } else if (argument == "--input=simulated") {
      options.simulated = true;
    } else if (argument == "--input=paths") {
      options.simulated = false;
    } else if (argument.starts_with("--input=")) {
      line.fail("unknown input '" + std::string(argument.substr(8)) + "' (one of 'paths', 'simulated')");
    } else if (vesk::bench::CommandLine::is_option(argument)) {
      line.fail("unknown option '" + std::string(argument) + "'");
    } else {
      // Below 3 leaves no join has a pair to search, and the table's
      // multiple of the matrix divides by 0 at N = 1; the path lengths
      // number their leaves in 32 bits.
      sizes.push_back(line.count("N", argument, 3, UINT32_MAX));
    }
  }
  // The simulated distances are the core's own; none is made +inf on top.
  if (saturated_given && options.simulated) {
    line.fail("--saturated acts only on --input=paths, not on --input=simulated");
  }
  if (sizes.empty()) {
    sizes = options.simulated ? std::vector<std::uint64_t>{1000, 3000, 4000, 8000, 16000}
                              : std::vector<std::uint64_t>{1000, 3000, 8000};
  }
  if (searches.empty()) searches = {choices.front()};
  std::vector<Row> rows;
  for (const auto& [name, search] : searches) {
    for (std::uint64_t n : sizes) {
      Row row{n, name, 1e300, 0.0, 0.0};
      for (int r = 0; r < repeat; ++r) {
        const RunFigures figures = run_in_child(n, search, options);
        if (figures.failed != 0) {
          std::fprintf(stderr, "neighbor joining failed at n=%llu\n", static_cast<unsigned long long>(n));
          return 1;
        }
        std::printf("n=%llu search=%s seconds=%.6f peak_mib=%.1f full_scan_joins=%llu",
                    static_cast<unsigned long long>(n), name.c_str(), figures.seconds, figures.peak_bytes / 1048576.0,
                    static_cast<unsigned long long>(figures.joins.full_scan));
        if (figures.non_finite != 0)
          std::printf(" non_finite=%llu", static_cast<unsigned long long>(figures.non_finite));
        std::printf("\n");
        std::fflush(stdout);
        row.best = std::min(row.best, figures.seconds);
        row.slowest = std::max(row.slowest, figures.seconds);
        row.peak_bytes = std::max(row.peak_bytes, figures.peak_bytes);
      }
      rows.push_back(row);
    }
  }
  print_table(rows);
  return 0;
}
