// Failures a caller can act on travel as values: an operation returns either
// its output or one error (an error text, or an AnalysisError at the entry
// operations). Broken invariants do not come through here; they throw Panic.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/panic.hpp"

namespace vesk {

// The failure side of a Result, built with fail(...): `return fail(text);`
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Result(Failure<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(checked(true)); }
  const T& value() const& { return std::get<0>(checked(true)); }
  T&& value() && { return std::get<0>(std::move(checked(true))); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(checked(false)); }
  const E& error() const& { return std::get<1>(checked(false)); }
  E&& error() && { return std::get<1>(std::move(checked(false))); }

 private:
  std::variant<T, E>& checked(bool want_value) {
    if (ok() != want_value) panic(want_value ? "value of a failed result" : "error of a successful result");
    return state_;
  }
  const std::variant<T, E>& checked(bool want_value) const {
    if (ok() != want_value) panic(want_value ? "value of a failed result" : "error of a successful result");
    return state_;
  }

  std::variant<T, E> state_;
};

// Success carries nothing: only the error is stored.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class G>
  Result(Failure<G> failure) : error_(std::in_place, std::move(failure.error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  E& error() & { return checked(); }
  const E& error() const& { return error_.has_value() ? *error_ : failed(); }
  E&& error() && { return std::move(checked()); }

 private:
  E& checked() {
    if (!error_) panic("error of a successful result");
    return *error_;
  }
  [[noreturn]] static const E& failed() { panic("error of a successful result"); }

  std::optional<E> error_;
};

}  // namespace vesk
