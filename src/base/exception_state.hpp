// The C++ runtime's per-thread exception state, set up before it is needed.
#pragma once

namespace vesk {

// Makes the C++ runtime set up the calling thread's exception state now,
// while memory is at hand. A C++ runtime that is loaded into a running
// process (as the Python module loads it into the interpreter) keeps that
// state in dynamic thread-local storage, which the dynamic loader allocates
// the first time the thread throws or catches anything; when that allocation
// fails the loader aborts the process. Under memory exhaustion a thread's
// first exception is std::bad_alloc, thrown exactly when that allocation is
// bound to fail. So every thread the system starts calls this first, and so
// does the calling thread when a call begins.
void claim_exception_state() noexcept;

}  // namespace vesk
