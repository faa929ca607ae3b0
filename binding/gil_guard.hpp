// Holds the interpreter lock for a scope. On a thread that already holds it
// (every call of the module's functions) this only counts one more nested
// use; a thread without it would take it here and give it back at the end.
// A thread that the exiting interpreter ends has lost the lock while it was
// inside the scope: it gives nothing back.
#pragma once

#include "interpreter_state.hpp"
#include "python.hpp"

namespace vesk {

class GilGuard {
 public:
  GilGuard() noexcept : state_(PyGILState_Ensure()) {}
  ~GilGuard() {
    if (interpreter_running()) PyGILState_Release(state_);
  }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

 private:
  PyGILState_STATE state_;
};

}  // namespace vesk
