#include "object_kind.hpp"

#include <optional>
#include <string>

#include "base/panic.hpp"
#include "failure_text.hpp"
#include "python_errors.hpp"
#include "python_text.hpp"

namespace vesk {
namespace {

PyObject* type_of(PyObject* object) { return reinterpret_cast<PyObject*>(Py_TYPE(object)); }

// A converted mapping must be a real dict.
Reading<ObjectKind> mapping_from(Ref dict) {
  if (!is_dict(dict.get())) return fail(cast_error(type_of(dict.get()), "dict"));
  return ObjectKind(MappingValue{dict_entries(dict.get())});
}

// A dataclass instance reads as the dict of dataclasses.asdict. An empty
// optional means "not a dataclass".
Reading<std::optional<ObjectKind>> as_dataclass(PyObject* object) {
  Ref module = Ref::steal(PyImport_ImportModule("dataclasses"));
  if (!module) return fail(fetch_exception());
  Ref is_dataclass = Ref::steal(PyObject_GetAttrString(module.get(), "is_dataclass"));
  if (!is_dataclass) return fail(fetch_exception());
  Ref answer = Ref::steal(PyObject_CallFunctionObjArgs(is_dataclass.get(), object, nullptr));
  if (!answer) return fail(fetch_exception());
  const int truth = PyObject_IsTrue(answer.get());
  if (truth < 0) return fail(fetch_exception());
  if (truth == 0) return std::optional<ObjectKind>();
  // A dataclass class passes is_dataclass too; asdict refuses it with the
  // interpreter's own TypeError.
  Ref asdict = Ref::steal(PyObject_GetAttrString(module.get(), "asdict"));
  if (!asdict) return fail(fetch_exception());
  Ref dict = Ref::steal(PyObject_CallFunctionObjArgs(asdict.get(), object, nullptr));
  if (!dict) return fail(fetch_exception());
  auto mapping = mapping_from(std::move(dict));
  if (!mapping) return fail(std::move(mapping).error());
  return std::optional<ObjectKind>(std::move(*mapping));
}

// A pydantic model instance reads as the dict of its model_dump(). Without
// an importable pydantic nothing is a model; the import is tried again for
// every object that gets this far. An import ended by a stop request (a
// Ctrl-C or a MemoryError while pydantic loads) is no missing pydantic: it
// ends the read.
Reading<std::optional<ObjectKind>> as_pydantic_model(PyObject* object) {
  Ref module = Ref::steal(PyImport_ImportModule("pydantic"));
  if (!module) {
    if (Ref stop = take_stop_request()) return fail(std::move(stop));
    return std::optional<ObjectKind>();
  }
  Ref base_model = Ref::steal(PyObject_GetAttrString(module.get(), "BaseModel"));
  if (!base_model) return fail(fetch_exception());
  if (!PyType_Check(base_model.get())) return fail(cast_error(type_of(base_model.get()), "type"));
  const int is_model = PyObject_IsInstance(object, base_model.get());
  if (is_model < 0) return fail(fetch_exception());
  if (is_model == 0) return std::optional<ObjectKind>();
  Ref model_dump = Ref::steal(PyObject_GetAttrString(object, "model_dump"));
  if (!model_dump) return fail(fetch_exception());
  Ref dict = Ref::steal(PyObject_CallObject(model_dump.get(), nullptr));
  if (!dict) return fail(fetch_exception());
  auto mapping = mapping_from(std::move(dict));
  if (!mapping) return fail(std::move(mapping).error());
  return std::optional<ObjectKind>(std::move(*mapping));
}

// Fetches an attribute that may be missing: an empty Ref with no error
// pending when the lookup raised AttributeError.
Reading<Ref> optional_attribute(PyObject* object, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(object, name));
  if (value) return value;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(fetch_exception());
  PyErr_Clear();
  return Ref();
}

// An object with __slots__ reads as one entry per item of __slots__, keyed
// by the item itself, valued by the attribute that str(item) names.
Reading<ObjectKind> slots_mapping(PyObject* object, PyObject* slots) {
  Ref iterator = Ref::steal(PyObject_GetIter(slots));
  if (!iterator) return fail(fetch_exception());
  EntryList entries;
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref name = Ref::steal(PyObject_Str(item.get()));
    if (!name) return fail(fetch_exception());
    Ref value = Ref::steal(PyObject_GetAttr(object, name.get()));
    if (!value) return fail(fetch_exception());
    entries.emplace_back(std::move(item), std::move(value));
  }
  if (PyErr_Occurred()) return fail(fetch_exception());
  return ObjectKind(MappingValue{std::move(entries)});
}

}  // namespace

EntryList dict_entries(PyObject* dict) {
  const Py_ssize_t size = PyDict_Size(dict);
  EntryList entries;
  entries.reserve(static_cast<std::size_t>(size));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // Copying runs no Python code, so with the interpreter lock held neither
  // stop can be reached; they guard the copy all the same.
  while (true) {
    if (PyDict_Size(dict) != size) panic("dictionary changed size during iteration");
    if (!PyDict_Next(dict, &position, &key, &value)) break;
    if (static_cast<Py_ssize_t>(entries.size()) == size) panic("dictionary keys changed during iteration");
    entries.emplace_back(Ref::borrow(key), Ref::borrow(value));
  }
  return entries;
}

ElementList sequence_elements(PyObject* sequence) {
  const bool list = PyList_Check(sequence) != 0;
  const Py_ssize_t size = list ? PyList_Size(sequence) : PyTuple_Size(sequence);
  ElementList elements;
  elements.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* element = list ? PyList_GetItem(sequence, i) : PyTuple_GetItem(sequence, i);
    if (element == nullptr) python_api_failed();
    elements.push_back(Ref::borrow(element));
  }
  return elements;
}

void unsupported_type(PyObject* object) {
  std::string message = "internal error: entered unreachable code: Unsupported type: ";
  Ref type_text = Ref::steal(PyObject_Str(type_of(object)));
  if (type_text) {
    message += utf8_replacing(type_text.get());
  } else {
    PyErr_Clear();
    message += "<failed to extract type name>";
  }
  panic(std::move(message));
}

Reading<ObjectKind> classify_object(PyObject* object) {
  if (is_dict(object)) return ObjectKind(MappingValue{dict_entries(object)});
  if (PyList_Check(object) || PyTuple_Check(object)) return ObjectKind(SequenceValue{sequence_elements(object)});
  if (PyUnicode_Check(object)) {
    auto text = utf8_of(object);
    if (!text) return fail(std::move(text).error());
    return ObjectKind(TextValue{*text});
  }
  if (PyBool_Check(object)) return ObjectKind(BooleanValue{object == Py_True});
  if (PyLong_Check(object)) {
    const long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return fail(fetch_exception());
    return ObjectKind(IntegerValue{value});
  }
  if (PyFloat_Check(object)) return ObjectKind(FloatValue{PyFloat_AsDouble(object)});

  auto dataclass = as_dataclass(object);
  if (!dataclass) return fail(std::move(dataclass).error());
  if (*dataclass) return std::move(**dataclass);

  auto model = as_pydantic_model(object);
  if (!model) return fail(std::move(model).error());
  if (*model) return std::move(**model);

  auto instance_dict = optional_attribute(object, "__dict__");
  if (!instance_dict) return fail(std::move(instance_dict).error());
  if (*instance_dict) return mapping_from(std::move(*instance_dict));

  auto slots = optional_attribute(object, "__slots__");
  if (!slots) return fail(std::move(slots).error());
  if (*slots) return slots_mapping(object, slots->get());

  if (object == Py_None) return ObjectKind(NoneValue{});
  unsupported_type(object);
}

}  // namespace vesk
