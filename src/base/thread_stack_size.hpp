// The stack size of the threads a call starts.
#pragma once

#include <cstddef>

namespace vesk {

// Stack size of every thread a call starts: VESK_MIN_STACK when it reads as
// a decimal number of bytes (an optional leading "+"), read once per process,
// else 2 MiB; never below the system's minimum thread stack.
std::size_t thread_stack_size();

}  // namespace vesk
