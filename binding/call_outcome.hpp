// The one place where what a call did in C++ becomes what Python sees: the
// result object, a raised exception (an AnalysisError, a reading failure, an
// argument error), the panic exception for a stopped call, MemoryError when
// the process ran out of memory.
#pragma once

#include "base/analysis_error.hpp"
#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "py_ref.hpp"

namespace vesk {

// What a function body gives back: its result object, or the exception to
// raise (an instance, not yet raised).
using CallOutcome = Result<Ref, Ref>;

// Thrown to end a call with a Python exception raised as it is, unwinding
// the core as a panic does (a SystemExit that the callback raised on a
// thread other than the main one). Thrown and caught on the calling thread,
// which holds the interpreter lock when the reference goes.
struct RaisedException {
  Ref exception;
};

// Runs the work of a function entry (or of the import) and returns what the
// interpreter expects: a new reference, or null with the exception pending.
// No C++ exception escapes: a RaisedException is raised as it is, a Panic
// becomes the panic exception with its message, std::bad_alloc becomes
// MemoryError once the unwinding has freed everything the call held, and any
// other C++ exception is reported as a panic first. Only the forced unwind with which the exiting interpreter
// ends a thread passes through, as it must (so this is not noexcept).
PyObject* finish_call(FunctionRef<CallOutcome()> work);

// The exception for an AnalysisError: "[{variant}] {message}", RuntimeError
// for AlgorithmFailure and RngError, ValueError for every other variant.
Ref error_to_python(AnalysisError error);

// The ValueError for a failure to read a configuration or to fill a result
// dict: the failure's class __qualname__, ": " and its str(). The failure is
// dropped, not chained. A stop request (is_stop_request: a MemoryError, or
// any exception that is not an Exception) is no reading failure: it is
// returned as it is, to be raised, and so is a stop request that the
// failure's str() or its class's __qualname__ raises.
Ref reading_error_to_python(Ref failure);

}  // namespace vesk
