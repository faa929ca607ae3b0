// Whether the binding may still touch the interpreter's state. At its exit
// the interpreter ends every other thread that tries to take the interpreter
// lock back, with a forced unwind (pthread_exit). A call running on such a
// thread unwinds while it still holds references and a nested lock use, but
// the thread's state is gone and the lock is not its own: from then on
// nothing of the interpreter may be touched.
#pragma once

#include "python.hpp"

namespace vesk {

// False from the moment the interpreter begins to end the other threads:
// it clears what Py_IsInitialized reads together with setting the flag that
// ends them. The 3.10 stable ABI has no finalization test of its own
// (Py_IsFinalizing comes with 3.13). A call made during the teardown itself
// (from a finalizer) then leaves its references to the dying interpreter.
inline bool interpreter_running() noexcept { return Py_IsInitialized() != 0; }

}  // namespace vesk
