// The module's panic exception: how a stopped call (a broken invariant
// anywhere in it) reaches Python. Its base is BaseException, so an
// `except Exception` clause lets it through. One class per process, created
// the first time it is needed and never released; it is not put into the
// module.
#pragma once

#include <string_view>

#include "python.hpp"

namespace vesk {

// The class, borrowed (it lives for the process), or null with the
// interpreter's error pending when it could not be created.
PyObject* panic_exception_class() noexcept;

// True exactly when the exception's type is the panic class itself; a
// subclass does not count.
bool is_panic_exception(PyObject* exception) noexcept;

// Sets a new panic exception carrying `message` as the pending exception; an
// empty message stays empty. When even that fails there is no way to report
// the panic to Python, and the process is aborted.
void raise_panic_exception(std::string_view message) noexcept;

// The message of a panic that carries no text at all: a C++ exception of a
// type that holds none.
inline constexpr std::string_view kPanicWithoutMessage = "native code panicked without a message";

}  // namespace vesk
