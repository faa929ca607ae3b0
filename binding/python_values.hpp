// New Python objects for the core's numbers, lists and dicts. An object the
// call cannot go on without stops the call when the interpreter cannot make
// it (python_api_failed); a failed dict insertion is reported to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "py_ref.hpp"

namespace vesk {

Ref new_int(std::uint64_t value);
Ref new_float(double value);

// A list of `size` empty items, to be filled in order with set_list_item.
Ref new_list(std::size_t size);
// Puts `item` at `index` of a list made by new_list; the list takes it over.
void set_list_item(PyObject* list, std::size_t index, Ref item);
// The item at `index` of a list, borrowed; the index must be in range.
PyObject* list_item(PyObject* list, std::size_t index);

Ref new_dict();
// dict[key] = value. False, with the interpreter's exception pending, when
// the insertion fails.
[[nodiscard]] bool set_dict_item(PyObject* dict, std::string_view key, Ref value);

}  // namespace vesk
