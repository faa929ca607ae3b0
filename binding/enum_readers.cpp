#include "enum_readers.hpp"

#include <array>
#include <string_view>

#include "failure_text.hpp"
#include "object_kind.hpp"
#include "python_text.hpp"

namespace vesk {
namespace {

constexpr std::array<std::string_view, 7> kModelNames = {
    "PDiff", "JukesCantor", "Kimura2P", "TajimaNei", "Tamura", "Poisson", "KimuraProtein",
};
constexpr std::string_view kModelNameList =
    "one of `PDiff`, `JukesCantor`, `Kimura2P`, `TajimaNei`, `Tamura`, `Poisson`, `KimuraProtein`";
constexpr std::string_view kAlphabetNameList = "`DNA` or `Protein`";

// The name a value gives, when it gives one; a value that names nothing is
// refused with the value's description after the kind tests.
Reading<std::string_view> variant_name(PyObject* value, std::string_view expected) {
  if (PyUnicode_Check(value)) return utf8_of(value);
  if (is_dict(value) && PyDict_Size(value) == 1) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* inner = nullptr;
    PyDict_Next(value, &position, &key, &inner);
    if (PyUnicode_Check(key)) return utf8_of(key);
  }
  auto kind = classify_object(value);
  if (!kind) return fail(std::move(kind).error());
  return fail(invalid_type_error(describe_value(*kind), expected));
}

}  // namespace

Reading<SubstitutionModel> read_substitution_model(PyObject* value) {
  // The name is a view into a str that `value` holds, alive for this call.
  auto name = variant_name(value, "enum SubstitutionModel");
  if (!name) return fail(std::move(name).error());
  for (std::size_t i = 0; i < kModelNames.size(); ++i) {
    if (kModelNames[i] == *name) return static_cast<SubstitutionModel>(i);
  }
  return fail(unmatched_variant_error(*name, kModelNameList));
}

Reading<std::optional<Alphabet>> read_optional_alphabet(PyObject* value) {
  if (value == Py_None) return std::optional<Alphabet>();
  auto name = variant_name(value, "enum Alphabet");
  if (!name) return fail(std::move(name).error());
  if (*name == "DNA") return std::optional<Alphabet>(Alphabet::DNA);
  if (*name == "Protein") return std::optional<Alphabet>(Alphabet::Protein);
  return fail(unmatched_variant_error(*name, kAlphabetNameList));
}

}  // namespace vesk
