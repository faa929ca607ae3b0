#include "distance_matrix/pair_distance.hpp"

#include <string>

#include "base/panic.hpp"
#include "distance_matrix/distance_formulas.hpp"
#include "distance_matrix/site_counts.hpp"

namespace vesk {
namespace {

void check_row(std::uint64_t row, const Msa& msa) {
  if (row >= msa.sequences.size()) {
    panic("index out of range: row " + std::to_string(row) + " of an alignment of " +
          std::to_string(msa.sequences.size()) + " rows");
  }
}

}  // namespace

PairDistance pair_distance(DistanceInstance instance, const Msa& msa, const RateVariation& rates, std::uint64_t i,
                           std::uint64_t j) {
  check_row(i, msa);
  check_row(j, msa);
  const std::uint8_t gap = gap_code(instance_alphabet(instance));
  // Every counter is a plain sum over sites, so the order of the rows cannot
  // change it: the distance is symmetric bit for bit.
  const SiteCounts counts = count_sites(counter_set(instance), msa.sequences[i], msa.sequences[j], gap);
  return PairDistance{i, j, distance_from_counts(instance, counts, rates)};
}

}  // namespace vesk
