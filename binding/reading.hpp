// The result of every reader of Python values: the value, or exactly one
// reading failure, an exception instance that has not been raised.
#pragma once

#include "base/result.hpp"
#include "py_ref.hpp"

namespace vesk {

template <class T>
using Reading = Result<T, Ref>;

}  // namespace vesk
