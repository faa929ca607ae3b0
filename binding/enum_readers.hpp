// Readers of the two enumeration fields. A variant is named by a str, or by a
// real dict (or dict subclass) of exactly one entry whose key is a str; the
// value of that entry is never looked at. Names match byte for byte.
#pragma once

#include <optional>

#include "base/enums.hpp"
#include "reading.hpp"

namespace vesk {

Reading<SubstitutionModel> read_substitution_model(PyObject* value);

// None gives no alphabet (it is then detected from the residues).
Reading<std::optional<Alphabet>> read_optional_alphabet(PyObject* value);

}  // namespace vesk
