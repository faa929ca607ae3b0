// An owned reference to a Python object. Move-only, and made only through the
// two named constructors, so every site says whether it takes over a new
// reference (steal) or adds one to an object it was lent (borrow). Released
// on destruction; every holder lives on the calling thread, which holds the
// interpreter lock, so the release is always made with the lock held. The
// one exception is a thread that the exiting interpreter ends: it unwinds
// without the lock, and its references are left to the interpreter.
#pragma once

#include <utility>

#include "interpreter_state.hpp"
#include "python.hpp"

namespace vesk {

class Ref {
 public:
  Ref() noexcept = default;

  // Takes over a new reference, as returned by most C API calls; a null
  // pointer gives an empty Ref (the call failed and set an error).
  [[nodiscard]] static Ref steal(PyObject* owned) noexcept { return Ref(owned); }

  // Takes a reference of its own to an object it was lent.
  [[nodiscard]] static Ref borrow(PyObject* lent) noexcept {
    Py_XINCREF(lent);
    return Ref(lent);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    Ref moved(std::move(other));
    std::swap(object_, moved.object_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (object_ != nullptr && interpreter_running()) Py_DECREF(object_);
  }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Hands the reference to a caller that takes it over (a return value, a
  // C API call that steals).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref& other) noexcept { std::swap(object_, other.object_); }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}

  PyObject* object_ = nullptr;
};

}  // namespace vesk
