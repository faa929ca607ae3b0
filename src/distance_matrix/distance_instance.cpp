/*
 * Maps an (alphabet, model) pair to its distance instance, or to nothing when the model is not in
 * that alphabet's list.
 */
#include "distance_matrix/distance_instance.hpp"

namespace vesk {

std::optional<DistanceInstance> select_instance(Alphabet alphabet, SubstitutionModel model) {
  // Any alphabet other than DNA uses the protein list below. PDiff yields PDiffDna or PDiffProtein
  // depending on the alphabet, while a model such as Poisson paired with DNA reaches the default
  // and gives nothing.
  if (alphabet == Alphabet::DNA) {
    switch (model) {
      case SubstitutionModel::PDiff:
        return DistanceInstance::PDiffDna;
      case SubstitutionModel::JukesCantor:
        return DistanceInstance::JukesCantor;
      case SubstitutionModel::Kimura2P:
        return DistanceInstance::Kimura2P;
      case SubstitutionModel::TajimaNei:
        return DistanceInstance::TajimaNei;
      case SubstitutionModel::Tamura:
        return DistanceInstance::Tamura;
      default:
        return std::nullopt;
    }
  }
  switch (model) {
    case SubstitutionModel::PDiff:
      return DistanceInstance::PDiffProtein;
    case SubstitutionModel::Poisson:
      return DistanceInstance::Poisson;
    case SubstitutionModel::KimuraProtein:
      return DistanceInstance::KimuraProtein;
    default:
      return std::nullopt;
  }
}

}  // namespace vesk
