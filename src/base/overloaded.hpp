// Overloaded: one visitor made of several lambdas, for std::visit.
#pragma once

namespace vesk {

// One visitor out of several lambdas, for std::visit over the system's
// tagged unions (errors, events, reader values).
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vesk
