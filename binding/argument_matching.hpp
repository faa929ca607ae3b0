// Matching a fast call's arguments (a vector of values, the count of
// positional ones, a tuple of keyword names) against a function's
// parameters, with the module's own TypeError texts.
#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "py_ref.hpp"

namespace vesk {

struct Signature {
  std::string_view function;                 // "vesk"
  std::span<const std::string_view> params;  // every one positional-or-keyword
  std::size_t required;                      // the first `required` parameters have no default
};

// Fills `slots` (one per parameter, borrowed, null when not given) or gives
// the TypeError to raise. Positional values first (too many fail before any
// keyword is looked at), then each keyword in call order, then the missing
// required parameters.
Result<void, Ref> match_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, std::span<PyObject*> slots);

}  // namespace vesk
