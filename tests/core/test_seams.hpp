// Guards for the seams tests reach the system through: the thread-start hook
// and the bootstrap seed source. A guard sets its seam for as long as it
// lives and puts back the value it replaced when it goes, however the test
// ends: a failed ASSERT returns from the test body, and every test of the
// binary runs in the one process, so a seam left set would change the tests
// that run after it.
#pragma once

#include "base/thread_test_hooks.hpp"
#include "msa/bootstrap_resample.hpp"

namespace vesk::testing_support {

// `set` installs a value and returns the one it replaced, as both setters
// do; a null value installs the system's own.
template <class Value, Value (*set)(Value)>
class ScopedSeam {
 public:
  explicit ScopedSeam(Value value) : previous_(set(value)) {}
  ~ScopedSeam() { set(previous_); }

  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  Value previous_;
};

using ScopedThreadStartHook = ScopedSeam<detail::ThreadStartHook, &detail::set_thread_start_hook>;
using ScopedSeedSource = ScopedSeam<detail::SeedSource, &detail::set_seed_source>;

}  // namespace vesk::testing_support
