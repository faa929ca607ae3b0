/*
 * Converts each of the two enumerations to and from its name using the name tables in the header,
 * where a variant's number is its index. Converting a number to a name checks the index and panics
 * past the table's end; converting a name to a number scans the table for an exact match.
 */
#include "base/enums.hpp"

#include "base/panic.hpp"

namespace vesk {
namespace {

template <class Enum, std::size_t N>
std::optional<Enum> variant_named(const std::array<std::string_view, N>& names, std::string_view name) noexcept {
  for (std::size_t k = 0; k < N; ++k) {
    // The index converts back to the variant only because name k belongs to the variant numbered
    // k.
    if (names[k] == name) return static_cast<Enum>(k);
  }
  return std::nullopt;
}

}  // namespace

std::string_view model_name(SubstitutionModel model) {
  const auto index = static_cast<std::size_t>(model);
  if (index >= kSubstitutionModelNames.size()) panic("substitution model number out of range");
  return kSubstitutionModelNames[index];
}

std::string_view alphabet_name(Alphabet alphabet) {
  const auto index = static_cast<std::size_t>(alphabet);
  if (index >= kAlphabetNames.size()) panic("alphabet number out of range");
  return kAlphabetNames[index];
}

std::optional<SubstitutionModel> model_named(std::string_view name) noexcept {
  return variant_named<SubstitutionModel>(kSubstitutionModelNames, name);
}

std::optional<Alphabet> alphabet_named(std::string_view name) noexcept {
  return variant_named<Alphabet>(kAlphabetNames, name);
}

}  // namespace vesk
