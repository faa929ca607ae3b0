#include "enum_readers.hpp"

#include <span>
#include <string>
#include <string_view>

#include "failure_text.hpp"
#include "object_kind.hpp"
#include "python_text.hpp"

namespace vesk {
namespace {

// What an unknown name was expected to be: "`DNA` or `Protein`" for two
// names, "one of `PDiff`, `JukesCantor`, ..." for more.
std::string expected_names(std::span<const std::string_view> names) {
  std::string text = names.size() > 2 ? "one of " : "";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) text += names.size() > 2 ? ", " : " or ";
    text += '`';
    text += names[k];
    text += '`';
  }
  return text;
}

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
  if (const std::optional<SubstitutionModel> model = model_named(*name)) return *model;
  return fail(unmatched_variant_error(*name, expected_names(kSubstitutionModelNames)));
}

Reading<std::optional<Alphabet>> read_optional_alphabet(PyObject* value) {
  if (value == Py_None) return std::optional<Alphabet>();
  auto name = variant_name(value, "enum Alphabet");
  if (!name) return fail(std::move(name).error());
  if (const std::optional<Alphabet> alphabet = alphabet_named(*name)) return alphabet;
  return fail(unmatched_variant_error(*name, expected_names(kAlphabetNames)));
}

}  // namespace vesk
