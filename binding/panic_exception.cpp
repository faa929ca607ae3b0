#include "panic_exception.hpp"

#include <cstdlib>

#include "base/panic.hpp"
#include "py_ref.hpp"

namespace vesk {
namespace {

// Process-wide, written once under the interpreter lock; the module refuses
// every interpreter but the first, so one class serves every call.
PyObject* g_panic_exception = nullptr;

constexpr char kPanicDoc[] =
    "Raised when native code of vesk stops a call on a broken invariant.\n"
    "\n"
    "It derives from BaseException, not Exception: it is not an error that the\n"
    "caller can act on, and an `except Exception` clause does not catch it.";

[[noreturn]] void abort_at_ffi_boundary() noexcept {
  try {
    panic("uncaught panic at ffi boundary");
  } catch (...) {
  }
  std::abort();
}

}  // namespace

PyObject* panic_exception_class() noexcept {
  if (g_panic_exception == nullptr) {
    g_panic_exception = PyErr_NewExceptionWithDoc("vesk.PanicException", kPanicDoc, PyExc_BaseException, nullptr);
  }
  return g_panic_exception;
}

bool is_panic_exception(PyObject* exception) noexcept {
  PyObject* panic_class = panic_exception_class();
  if (panic_class == nullptr) {
    // No class could be made, so no instance of it exists.
    PyErr_Clear();
    return false;
  }
  return reinterpret_cast<PyObject*>(Py_TYPE(exception)) == panic_class;
}

void raise_panic_exception(std::string_view message) noexcept {
  PyObject* panic_class = panic_exception_class();
  if (panic_class == nullptr) abort_at_ffi_boundary();
  // A message formed from raw bytes may hold invalid UTF-8; never fail on it.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) abort_at_ffi_boundary();
  Ref instance = Ref::steal(PyObject_CallFunctionObjArgs(panic_class, text.get(), nullptr));
  if (!instance) abort_at_ffi_boundary();
  PyErr_SetObject(panic_class, instance.get());
}

}  // namespace vesk
