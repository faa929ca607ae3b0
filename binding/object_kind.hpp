// The kind tests every reader starts with. The order of the tests is part of
// the contract: a bool is tested before int, a dataclass before __dict__,
// __dict__ before __slots__, None after all of them.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "py_ref.hpp"
#include "reading.hpp"

namespace vesk {

// Working lists: a container's parts are copied as references before any of
// them is read, so Python code that runs during the read (a getter, a key
// comparison) cannot change which parts are read.
using EntryList = std::vector<std::pair<Ref, Ref>>;  // (key, value)
using ElementList = std::vector<Ref>;

struct MappingValue {
  EntryList entries;
};
struct SequenceValue {
  ElementList elements;
};
struct TextValue {
  std::string_view utf8;  // held by the str object, which the caller keeps alive
};
struct BooleanValue {
  bool value;
};
struct IntegerValue {
  std::int64_t value;
};
struct FloatValue {
  double value;
};
struct NoneValue {};

using ObjectKind =
    std::variant<MappingValue, SequenceValue, TextValue, BooleanValue, IntegerValue, FloatValue, NoneValue>;

// Sorts a borrowed object into its kind, converting dataclass and pydantic
// model instances and objects with __dict__ or __slots__ into entry lists.
// A kind no reader handles (bytes, set, complex, ...) stops the call.
Reading<ObjectKind> classify_object(PyObject* object);

// The dict's own entries in insertion order; a subclass's iteration methods
// are not called.
EntryList dict_entries(PyObject* dict);

// The elements of a list or tuple (or a subclass of either), in order.
ElementList sequence_elements(PyObject* sequence);

inline bool is_dict(PyObject* object) { return PyDict_Check(object) != 0; }

// Stops the call with "internal error: entered unreachable code: Unsupported
// type: {str(type(object))}".
[[noreturn]] void unsupported_type(PyObject* object);

}  // namespace vesk
