// The benchmarks' alignments: rows mutated from one random ancestor, so that
// distances stay finite and every code turns up.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "msa/sequence_object.hpp"

namespace vesk::bench {

// About 10% of the sites of every row become gaps and a further fraction
// `changed` a random letter of `letters`.
inline SequenceList generate_records(std::uint64_t rows, std::uint64_t sites, std::string_view letters, double changed,
                                     std::uint32_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string ancestor(sites, 'A');
  for (char& c : ancestor) c = letters[pick(engine)];
  SequenceList records;
  records.reserve(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::string row = ancestor;
    for (char& c : row) {
      const double u = unit(engine);
      if (u < 0.10) {
        c = '-';
      } else if (u < 0.10 + changed) {
        c = letters[pick(engine)];
      }
    }
    std::string name = "seq";
    name += std::to_string(r);
    records.push_back({std::move(name), std::move(row)});
  }
  return records;
}

}  // namespace vesk::bench
