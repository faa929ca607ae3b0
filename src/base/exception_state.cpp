#include "base/exception_state.hpp"

#include <exception>

namespace vesk {

void claim_exception_state() noexcept {
  // Reading the count of uncaught exceptions goes through the runtime's
  // per-thread exception state. The function is declared pure, so the count
  // is kept in a volatile: a discarded result would let the call be dropped.
  volatile int uncaught = std::uncaught_exceptions();
  (void)uncaught;
}

}  // namespace vesk
