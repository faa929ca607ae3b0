// The one way the binding includes the interpreter's headers: the stable ABI
// only, so that one build loads into every interpreter from 3.10 on.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if !defined(Py_LIMITED_API) || Py_LIMITED_API + 0 != 0x030A0000
#error "the module is built against the stable ABI of Python 3.10 (Py_LIMITED_API 0x030A0000)"
#endif
