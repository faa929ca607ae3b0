#include "call_outcome.hpp"

#include <cxxabi.h>

#include <exception>
#include <new>
#include <string>

#include "base/exception_state.hpp"
#include "base/panic.hpp"
#include "panic_exception.hpp"
#include "python_errors.hpp"

namespace vesk {
namespace {

// A C++ exception that no one expected (a length_error, an exception of an
// unknown type) is a broken invariant like any other: it gets the panic
// report, then the panic exception.
void raise_unexpected(const char* message) noexcept {
  try {
    panic(message);
  } catch (const Panic& stop) {
    raise_panic_exception(stop.message());
  } catch (...) {
    raise_panic_exception(kPanicWithoutMessage);
  }
}

}  // namespace

// The thread's end (pthread_exit, as an exiting interpreter does to a thread
// inside a call) unwinds as a foreign exception with no object: its handler
// binds its reference to null by design, which the sanitizers' null check
// would stop the process for. The check is off for this frame alone; the
// work it runs is checked as everywhere else.
[[gnu::no_sanitize("null")]] PyObject* finish_call(FunctionRef<CallOutcome()> work) {
  claim_exception_state();
  try {
    CallOutcome outcome = work();
    if (outcome) return std::move(outcome).value().release();
    Ref exception = std::move(outcome).error();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
    return nullptr;
  } catch (const abi::__forced_unwind&) {
    // The exiting interpreter ends this thread: the unwinding goes on to the
    // thread's start, and ends the thread there.
    throw;
  } catch (RaisedException& raised) {
    restore_exception(std::move(raised.exception));
  } catch (const Panic& stop) {
    raise_panic_exception(stop.message());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_unexpected(error.what());
  } catch (...) {
    raise_unexpected(kPanicWithoutMessage.data());
  }
  return nullptr;
}

Ref error_to_python(AnalysisError error) {
  std::string text = "[";
  text += error_variant_name(error);
  text += "] ";
  write_error_message(error, text);
  const bool runtime = std::holds_alternative<AlgorithmFailure>(error) || std::holds_alternative<RngError>(error);
  return new_exception(runtime ? PyExc_RuntimeError : PyExc_ValueError, text);
}

Ref reading_error_to_python(Ref failure) {
  if (is_stop_request(failure.get())) return failure;
  // A stop request that the failure's own str() or its class's __qualname__
  // raises while the text is made goes to the caller in the failure's place.
  std::string text;
  if (auto written = write_exception_text(failure.get(), text); !written) return std::move(written).error();
  failure.reset();
  return new_exception(PyExc_ValueError, text);
}

}  // namespace vesk
