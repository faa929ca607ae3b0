/*
 * Moves exceptions between the interpreter's pending slot and owned Refs. It also turns failed C
 * API calls into one of three outcomes: a returned failure, a stopped call (panic), or a C++
 * unwinding with std::bad_alloc. fetch_exception is the common entry, and take_stop_request builds
 * on it, keeping only what is_stop_request accepts. type_qualname and write_exception_text use
 * take_stop_request in turn. restore_exception reverses a fetch. python_api_failed reads the error
 * that is still pending, so it must be called before anything clears it.
 */
#include "python_errors.hpp"

#include <new>

#include "base/panic.hpp"
#include "python_text.hpp"

namespace vesk {

// PyErr_Fetch and friends are the only way to take an exception out of the
// 3.10 stable ABI; newer headers mark them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

Ref fetch_exception(std::source_location where) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Checked before normalising: with no type there is nothing to normalise, and the interpreter
  // broke its own rule.
  if (type == nullptr) panic("a Python API call failed without setting an exception", where);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Owned from here, so the type and traceback references are released when the function returns;
  // the instance keeps its own reference to its type.
  Ref owned_type = Ref::steal(type);
  Ref owned_traceback = Ref::steal(traceback);
  if (value == nullptr) panic("a Python exception could not be normalised", where);
  // Attaching the traceback to the instance keeps it after the separate reference is dropped, so
  // restore_exception can recover it from the instance alone.
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  return Ref::steal(value);
}

void restore_exception(Ref exception) {
  PyObject* value = exception.release();
  // The type is taken from the normalised instance; PyErr_Restore steals all three references,
  // hence the extra one on the type, and PyException_GetTraceback already returns a new one.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  Py_INCREF(type);
  PyErr_Restore(type, value, PyException_GetTraceback(value));
}

#pragma GCC diagnostic pop

void python_api_failed(std::source_location where) {
  unwind_if_out_of_memory();
  // Prints and clears the pending error, so its text reaches stderr before the panic; flag 0
  // leaves sys.last_* unset.
  PyErr_PrintEx(0);
  panic("Python API call failed", where);
}

void unwind_if_out_of_memory() {
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  // Cleared first so no Python error stays pending while the C++ exception unwinds.
  PyErr_Clear();
  throw std::bad_alloc();
}

Ref new_exception(PyObject* type, std::string_view message) {
  Ref text = new_str(message);
  Ref instance = Ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
  if (!instance) python_api_failed();
  return instance;
}

Reading<std::optional<std::string>> type_qualname(PyObject* type) {
  Ref name = Ref::steal(PyObject_GetAttrString(type, "__qualname__"));
  if (!name) {
    // A stop request raised by the lookup becomes the failure; any other exception has been taken
    // out and dropped, leaving nothing pending.
    if (Ref stop = take_stop_request()) return fail(std::move(stop));
    return std::optional<std::string>();
  }
  if (!PyUnicode_Check(name.get())) return std::optional<std::string>();
  return std::optional<std::string>(utf8_replacing(name.get()));
}

bool is_stop_request(PyObject* exception) {
  // MemoryError is itself an Exception, so it needs its own test before the subclass test.
  return PyErr_GivenExceptionMatches(exception, PyExc_MemoryError) ||
         !PyErr_GivenExceptionMatches(exception, PyExc_Exception);
}

Ref take_stop_request(std::source_location where) {
  Ref exception = fetch_exception(where);
  // A non-stop exception is released with the local Ref, so it is both cleared and discarded.
  if (is_stop_request(exception.get())) return exception;
  return Ref();
}

Reading<void> write_exception_text(PyObject* exception, std::string& out) {
  auto name = type_qualname(reinterpret_cast<PyObject*>(Py_TYPE(exception)));
  if (!name) return fail(std::move(name).error());
  // An empty name here means the lookup raised something that was dropped, or gave a non-str.
  if (!*name) panic("text conversion failed unexpectedly: an exception class's __qualname__ is not a str");
  out += **name;
  out += ": ";
  Ref str = Ref::steal(PyObject_Str(exception));
  if (str) {
    out += utf8_replacing(str.get());
    return {};
  }
  out += "<exception str() failed>";
  if (Ref stop = take_stop_request()) return fail(std::move(stop));
  return {};
}

}  // namespace vesk
