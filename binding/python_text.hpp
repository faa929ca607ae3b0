// UTF-8 texts in and out of Python str objects.
#pragma once

#include <string>
#include <string_view>

#include "py_ref.hpp"
#include "reading.hpp"

namespace vesk {

// A new str from UTF-8 text; stops the call when the interpreter cannot make
// it.
Ref new_str(std::string_view utf8);

// The UTF-8 encoding of a str (or str subclass), held by the str object
// itself: valid while the object lives. A str holding a lone surrogate
// cannot be encoded; the interpreter's encoding exception is the failure.
Reading<std::string_view> utf8_of(PyObject* str);

// The UTF-8 encoding with every character that has none (a lone surrogate)
// replaced by U+FFFD.
std::string utf8_replacing(PyObject* str);

}  // namespace vesk
