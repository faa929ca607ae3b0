/*
 * Converts between UTF-8 text and Python str objects. new_str and utf8_of go straight through the
 * C API. utf8_replacing falls back to a walk over code points when a str cannot be encoded.
 */
#include "python_text.hpp"

#include <memory>

#include "base/utf8.hpp"
#include "python_errors.hpp"

namespace vesk {

Ref new_str(std::string_view utf8) {
  Ref str = Ref::steal(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
  if (!str) python_api_failed();
  return str;
}

Reading<std::string_view> utf8_of(PyObject* str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return fail(fetch_exception());
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::string utf8_replacing(PyObject* str) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(str, &size)) return std::string(data, static_cast<std::size_t>(size));
  PyErr_Clear();
  // Only lone surrogates make the encoding fail; go through the code points.
  const Py_ssize_t length = PyUnicode_GetLength(str);
  // The copy is freed with PyMem_Free on every path, the python_api_failed exit included; a
  // negative length or a null copy means the interpreter itself failed.
  std::unique_ptr<Py_UCS4, decltype(&PyMem_Free)> points(PyUnicode_AsUCS4Copy(str), &PyMem_Free);
  if (length < 0 || !points) python_api_failed();
  std::string out;
  for (Py_ssize_t i = 0; i < length; ++i) {
    const char32_t c = points.get()[i];
    // A surrogate such as U+D800 becomes U+FFFD; every other code point is appended as itself.
    append_utf8(c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c, out);
  }
  return out;
}

}  // namespace vesk
