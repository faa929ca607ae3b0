/*
 * Checks a fast call's arguments against a Signature and builds the TypeError text for each way
 * they can fail to fit. match_arguments copies the positional values into the caller's slots, then
 * places each keyword value by name, and only at the end looks for required parameters still null.
 * The helpers build the message for whichever of those steps fails first. The slots must start
 * null, since a slot already set is what marks a keyword as a second value.
 */
#include "argument_matching.hpp"

#include <string>

#include "python_errors.hpp"

namespace vesk {
namespace {

std::string function_name(const Signature& signature) { return std::string(signature.function) + "()"; }

Ref type_error(const std::string& text) { return new_exception(PyExc_TypeError, text); }

// The keyword is put in as the object itself: a name that has no UTF-8 form
// (a lone surrogate) still gets its message.
Ref keyword_error(const Signature& signature, const char* format, PyObject* keyword) {
  Ref text = Ref::steal(PyUnicode_FromFormat(format, function_name(signature).c_str(), keyword));
  if (!text) python_api_failed();
  Ref instance = Ref::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  if (!instance) python_api_failed();
  return instance;
}

Ref too_many_positional(const Signature& signature, Py_ssize_t given) {
  // "arguments" stays plural after a count of 1; a too-many error always
  // has at least two values given, hence "were".
  std::string text = function_name(signature) + " takes ";
  // When every parameter is required a single count is named, as in "f() takes 2 positional
  // arguments but 3 were given". Otherwise it is a range: 1 required of 3 gives "from 1 to 3".
  if (signature.required == signature.params.size()) {
    text += std::to_string(signature.params.size());
  } else {
    text += "from " + std::to_string(signature.required) + " to " + std::to_string(signature.params.size());
  }
  text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  return type_error(text);
}

// Lists every required parameter that is still null, in declared order. A call missing 'a' and 'c'
// gets "missing 2 required positional arguments: 'a', 'c'".
Ref missing_required(const Signature& signature, std::span<PyObject*> slots) {
  std::size_t count = 0;
  std::string names;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (slots[i] != nullptr) continue;
    // count++ > 0 puts the separator before every name but the first.
    if (count++ > 0) names += ", ";
    names += '\'';
    names += signature.params[i];
    names += '\'';
  }
  return type_error(function_name(signature) + " missing " + std::to_string(count) + " required positional " +
                    (count == 1 ? "argument" : "arguments") + ": " + names);
}

}  // namespace

Result<void, Ref> match_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames, std::span<PyObject*> slots) {
  const auto n_params = static_cast<Py_ssize_t>(signature.params.size());
  // Checked before any slot is written.
  if (nargs > n_params) return fail(too_many_positional(signature, nargs));
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];

  // The keyword values follow the positional ones in args, in kwnames order, hence args[nargs + k]
  // below.
  const Py_ssize_t n_keywords = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < n_keywords; ++k) {
    PyObject* keyword = PyTuple_GetItem(kwnames, k);
    if (keyword == nullptr) python_api_failed();
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (utf8 == nullptr) PyErr_Clear();  // no UTF-8 form: it names no parameter
    std::size_t index = signature.params.size();
    for (std::size_t p = 0; utf8 != nullptr && p < signature.params.size(); ++p) {
      if (signature.params[p] == std::string_view(utf8, static_cast<std::size_t>(size))) index = p;
    }
    // index still equal to the parameter count means no name matched, which includes a keyword
    // with no UTF-8 form.
    if (index == signature.params.size()) {
      return fail(keyword_error(signature, "%s got an unexpected keyword argument '%U'", keyword));
    }
    if (slots[index] != nullptr) {
      return fail(keyword_error(signature, "%s got multiple values for argument '%U'", keyword));
    }
    slots[index] = args[nargs + k];
  }

  // The first null required slot is enough to fail; missing_required then collects all of them for
  // the message.
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (slots[i] == nullptr) return fail(missing_required(signature, slots));
  }
  return {};
}

}  // namespace vesk
