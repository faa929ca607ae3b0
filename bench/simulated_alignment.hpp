// Alignments evolved along random trees, for benchmarks that need distances
// shaped like those of real sequences.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "msa/msa.hpp"

namespace vesk::bench {

// The tree grows as a pure-birth process: a leaf drawn uniformly splits in
// two until there are `rows` leaves, every edge getting an exponential
// length of mean `mean_edge` substitutions per site. The root sequence is
// uniform over ACGT; each site keeps one gamma-distributed rate (shape
// `gamma_shape`, mean 1) and evolves down every edge under K80 with
// transition/transversion ratio `kappa`. Leaves come out in a random order,
// as an alignment's records have no reason to follow the tree. No gaps.
struct SimulationSettings {
  std::uint64_t rows = 1000;
  std::uint64_t sites = 1000;
  double mean_edge = 0.03;
  double gamma_shape = 0.5;
  double kappa = 2.0;
  std::uint64_t seed = 1;
};

namespace detail {

struct SimulatedTree {
  // Node 0 is the root; children[2k], children[2k + 1] are node k's, or -1
  // twice for a leaf. Every node comes after its parent.
  std::vector<std::int64_t> children;
  std::vector<double> edge;  // length of the edge above each node
};

inline SimulatedTree grow_tree(const SimulationSettings& settings, std::mt19937_64& engine) {
  std::exponential_distribution<double> length(1.0 / settings.mean_edge);
  SimulatedTree tree;
  tree.children = {-1, -1};
  tree.edge = {0.0};
  std::vector<std::int64_t> leaves = {0};
  while (leaves.size() < settings.rows) {
    const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, leaves.size() - 1)(engine);
    const std::int64_t parent = leaves[pick];
    const auto first = static_cast<std::int64_t>(tree.edge.size());
    for (int k = 0; k < 2; ++k) {
      tree.edge.push_back(length(engine));
      tree.children.push_back(-1);
      tree.children.push_back(-1);
    }
    tree.children[2 * parent] = first;
    tree.children[2 * parent + 1] = first + 1;
    leaves[pick] = first;
    leaves.push_back(first + 1);
  }
  return tree;
}

// One edge of K80 at one site: codes A 0, C 1, G 2, T 3, so that code ^ 2
// is the transition partner and code ^ 1, code ^ 3 the transversions.
inline std::uint8_t evolve_site(std::uint8_t code, double substitutions, double kappa, double u) {
  const double beta_t = substitutions / (kappa + 2.0);
  const double alpha_t = kappa * beta_t;
  const double a = std::exp(-4.0 * beta_t);
  const double b = std::exp(-2.0 * (alpha_t + beta_t));
  const double same = 0.25 + 0.25 * a + 0.5 * b;
  const double transition = 0.25 + 0.25 * a - 0.5 * b;
  if (u < same) return code;
  if (u < same + transition) return code ^ 2;
  return u < same + transition + (1.0 - same - transition) * 0.5 ? code ^ 1 : code ^ 3;
}

}  // namespace detail

inline Msa simulate_alignment(const SimulationSettings& settings) {
  std::mt19937_64 engine(settings.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const detail::SimulatedTree tree = detail::grow_tree(settings, engine);
  std::gamma_distribution<double> gamma(settings.gamma_shape, 1.0 / settings.gamma_shape);
  std::vector<double> rates(settings.sites);
  for (double& rate : rates) rate = gamma(engine);

  // Depth-first from the root, one sequence per depth: a node's sequence is
  // made from the one at the depth above, which stays in place until both
  // of the parent's subtrees are done.
  std::vector<CodeRow> at_depth(1, CodeRow(settings.sites));
  for (std::uint8_t& code : at_depth[0]) code = static_cast<std::uint8_t>(engine() % 4);
  std::vector<CodeRow> leaves;
  std::vector<std::pair<std::int64_t, std::size_t>> pending = {{0, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > 0) {
      if (at_depth.size() <= depth) at_depth.emplace_back(settings.sites);
      const CodeRow& parent = at_depth[depth - 1];
      CodeRow& own = at_depth[depth];
      const double length = tree.edge[static_cast<std::size_t>(node)];
      for (std::uint64_t s = 0; s < settings.sites; ++s) {
        own[s] = detail::evolve_site(parent[s], length * rates[s], settings.kappa, unit(engine));
      }
    }
    const std::int64_t left = tree.children[2 * node];
    if (left < 0) {
      leaves.push_back(at_depth[depth]);
    } else {
      pending.push_back({tree.children[2 * node + 1], depth + 1});
      pending.push_back({left, depth + 1});
    }
  }
  std::shuffle(leaves.begin(), leaves.end(), engine);
  Msa msa;
  for (std::uint64_t r = 0; r < leaves.size(); ++r) {
    if (!append_row(msa, "seq" + std::to_string(r), std::move(leaves[r]))) std::abort();
  }
  return msa;
}

}  // namespace vesk::bench
