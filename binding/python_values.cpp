/*
 * Wraps the C API constructors for ints, floats, lists and dicts in owned Refs. Each constructor
 * stops the call through python_api_failed when the interpreter returns null. set_dict_item
 * instead leaves its failure pending for the caller.
 */
#include "python_values.hpp"

#include "python_errors.hpp"
#include "python_text.hpp"

namespace vesk {

Ref new_int(std::uint64_t value) {
  // The unsigned conversion covers the whole 64-bit range, so a count such as 2^64-1 stays exact.
  Ref number = Ref::steal(PyLong_FromUnsignedLongLong(value));
  if (!number) python_api_failed();
  return number;
}

Ref new_float(double value) {
  Ref number = Ref::steal(PyFloat_FromDouble(value));
  if (!number) python_api_failed();
  return number;
}

Ref new_list(std::size_t size) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(size)));
  if (!list) python_api_failed();
  return list;
}

void set_list_item(PyObject* list, std::size_t index, Ref item) {
  // PyList_SetItem takes the item over even when it fails.
  if (PyList_SetItem(list, static_cast<Py_ssize_t>(index), item.release()) != 0) python_api_failed();
}

PyObject* list_item(PyObject* list, std::size_t index) {
  // PyList_GetItem lends the item and sets IndexError for an index out of range, which then stops
  // the call.
  PyObject* item = PyList_GetItem(list, static_cast<Py_ssize_t>(index));
  if (item == nullptr) python_api_failed();
  return item;
}

Ref new_dict() {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) python_api_failed();
  return dict;
}

bool set_dict_item(PyObject* dict, std::string_view key, Ref value) {
  Ref key_object = new_str(key);
  // PyDict_SetItem adds references of its own to key and value, so both Refs still release theirs
  // when the function returns.
  return PyDict_SetItem(dict, key_object.get(), value.get()) == 0;
}

}  // namespace vesk
