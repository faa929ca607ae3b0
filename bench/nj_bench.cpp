// Seconds per neighbor-joining tree on generated matrices, single-threaded.
//
//   nj_bench [--search=NAME]... [--repeat=K] [--saturated=F] [N]...
//
// N defaults to 1000 3000 8000. NAME is one of best, best-full,
// scalar-full, scalar-pruned, avx2-full, avx2-pruned, avx512-full,
// avx512-pruned (default: best, i.e. what neighbor_joining uses). The
// distances are path lengths on a random tree with up to 10% noise, so
// most rows behave as with real alignments. --saturated=F makes a fraction
// F of the distances +inf, as saturated pairs give: the run then leaves the
// pruned search for the full rules.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

bool parse_search(const std::string& name, PairSearch& search) {
  const SimdLevel best = vesk::best_simd_level();
  if (name == "best") return search = {best, true}, true;
  if (name == "best-full") return search = {best, false}, true;
  for (const SimdLevel level : vesk::available_simd_levels()) {
    const std::string level_name(vesk::simd_level_name(level));
    if (name == level_name + "-full") return search = {level, false}, true;
    if (name == level_name + "-pruned") return search = {level, true}, true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes;
  std::vector<std::string> searches;
  int repeat = 1;
  double saturated = 0.0;
  for (int a = 1; a < argc; ++a) {
    if (std::strncmp(argv[a], "--search=", 9) == 0) {
      searches.emplace_back(argv[a] + 9);
    } else if (std::strncmp(argv[a], "--saturated=", 12) == 0) {
      saturated = std::atof(argv[a] + 12);
    } else if (std::strncmp(argv[a], "--repeat=", 9) == 0) {
      repeat = std::atoi(argv[a] + 9);
    } else {
      sizes.push_back(std::strtoull(argv[a], nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {1000, 3000, 8000};
  if (searches.empty()) searches = {"best"};
  for (std::uint64_t n : sizes) {
    const DistanceMatrix matrix = tree_like_matrix(n, 42 + n, saturated);
    for (const std::string& name : searches) {
      PairSearch search;
      if (!parse_search(name, search)) {
        std::fprintf(stderr, "unknown or unavailable search: %s\n", name.c_str());
        return 2;
      }
      for (int r = 0; r < repeat; ++r) {
        DistanceMatrix copy = matrix;
        const auto start = std::chrono::steady_clock::now();
        vesk::Result<vesk::TreeNode> tree = vesk::detail::neighbor_joining(std::move(copy), search);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!tree) {
          std::fprintf(stderr, "neighbor joining failed: %s\n", tree.error().c_str());
          return 1;
        }
        std::printf("n=%llu search=%s seconds=%.3f\n", static_cast<unsigned long long>(n), name.c_str(), seconds);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
