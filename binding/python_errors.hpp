// Taking exceptions out of the interpreter and making new ones. Every C API
// call that fails either becomes a reading failure (fetch_exception) or, when
// the interpreter could not even create an object, stops the call
// (python_api_failed); when it ran out of memory the call unwinds to end
// with MemoryError.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "py_ref.hpp"
#include "reading.hpp"

namespace vesk {

// Takes the pending exception out of the interpreter, normalised, as an owned
// instance. A failed call that left no exception pending is a broken
// invariant of the interpreter and stops the call.
Ref fetch_exception(std::source_location where = std::source_location::current());

// Puts a fetched exception back as the pending one (the Ref is taken over).
void restore_exception(Ref exception);

// For a call that could not create an object the call cannot go on without:
// prints the pending error through the interpreter and stops the call with
// "Python API call failed". When the pending error is a MemoryError the
// interpreter ran out of memory instead, and the call unwinds as for
// std::bad_alloc (see unwind_if_out_of_memory).
[[noreturn]] void python_api_failed(std::source_location where = std::source_location::current());

// When the pending error is a MemoryError, clears it and throws
// std::bad_alloc: running out of memory is no broken invariant and no
// failure of the caller's input, and the call ends with MemoryError once the
// unwinding has freed what it held. Returns with any other error pending.
void unwind_if_out_of_memory();

// A new, not yet raised, instance of `type` with `message` as its only
// argument.
Ref new_exception(PyObject* type, std::string_view message);

// Whether an exception asks the call to stop rather than reports a failure
// of the caller's input: a MemoryError (no fault of the input), or any
// exception that is not an Exception (KeyboardInterrupt from a Ctrl-C in
// Python code the reader runs, SystemExit, GeneratorExit, the panic
// exception, a BaseException of the caller's own). Such an exception must
// reach the caller as itself: turned into a ValueError, an
// `except Exception` would swallow it.
bool is_stop_request(PyObject* exception);

// Takes the pending exception out of the interpreter (as fetch_exception) and
// returns it when it is a stop request, which must reach the caller as
// itself; any other exception is dropped and an empty Ref returned. For a
// call whose other failures the caller does without (an import of an
// optional module, a str() that has a stand-in text).
[[nodiscard]] Ref take_stop_request(std::source_location where = std::source_location::current());

// Appends "{class __qualname__}: {str(exception)}" to `out`, the text under
// which a reading failure reaches the caller. A str() that raises gives
// "<exception str() failed>" in its place. When what the class's
// __qualname__ or str() raised is a stop request, it is the failure, to be
// raised as it is instead of the text; any other exception str() raises is
// dropped. A __qualname__ that is no str, or whose lookup raises any other
// exception, stops the call.
Reading<void> write_exception_text(PyObject* exception, std::string& out);

// The __qualname__ of a type as UTF-8, or nothing (with no error pending)
// when it cannot be had as a str. A stop request that the lookup raises (a
// metaclass's __qualname__ runs Python code) is the failure; any other
// exception it raises is dropped.
Reading<std::optional<std::string>> type_qualname(PyObject* type);

}  // namespace vesk
