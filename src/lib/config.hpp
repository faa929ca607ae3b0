// The configuration records as the Python interface reads them; the entry
// operations take them by value and consume them.
#pragma once

#include <cstdint>
#include <optional>

#include "base/enums.hpp"
#include "msa/sequence_object.hpp"

namespace vesk {

struct DistConfig {
  SequenceList msa;
  SubstitutionModel substitution_model = SubstitutionModel::PDiff;
  std::optional<Alphabet> alphabet;
  std::optional<std::uint64_t> num_threads;
  std::optional<double> gamma_shape;
  std::optional<double> p_invar;
};

struct VeskConfig {
  SequenceList msa;
  std::uint64_t n_bootstrap_samples = 0;
  SubstitutionModel substitution_model = SubstitutionModel::PDiff;
  std::optional<Alphabet> alphabet;
  std::optional<std::uint64_t> num_threads;
  bool return_distance_matrix = false;
  bool return_average_distance = false;
  std::optional<double> gamma_shape;
  std::optional<double> p_invar;
};

}  // namespace vesk
