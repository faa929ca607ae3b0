// The two enumerations that configuration records name, and their names.
// Their numbers are their places in the declared order, which the Python
// readers rely on; the names are the texts that configurations, error
// messages and events use for them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk {

enum class SubstitutionModel : std::uint8_t {
  PDiff = 0,
  JukesCantor = 1,
  Kimura2P = 2,
  TajimaNei = 3,
  Tamura = 4,
  Poisson = 5,
  KimuraProtein = 6,
};

enum class Alphabet : std::uint8_t {
  DNA = 0,
  Protein = 1,
};

// Name k belongs to the variant numbered k.
inline constexpr std::array<std::string_view, 7> kSubstitutionModelNames = {
    "PDiff", "JukesCantor", "Kimura2P", "TajimaNei", "Tamura", "Poisson", "KimuraProtein",
};
inline constexpr std::array<std::string_view, 2> kAlphabetNames = {"DNA", "Protein"};

// The variant's name; a number outside the enumeration stops the call.
std::string_view model_name(SubstitutionModel model);
std::string_view alphabet_name(Alphabet alphabet);

// The variant of that exact name, or nothing.
std::optional<SubstitutionModel> model_named(std::string_view name) noexcept;
std::optional<Alphabet> alphabet_named(std::string_view name) noexcept;

}  // namespace vesk
