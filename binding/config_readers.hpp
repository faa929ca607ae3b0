// The two configuration records, read from the object a caller passes as
// `py_config`: a mapping (dict, dataclass or pydantic model instance, object
// with __dict__ or __slots__) by key, a list or tuple by position.
#pragma once

#include "lib/config.hpp"
#include "reading.hpp"

namespace vesk {

Reading<DistConfig> read_dist_config(PyObject* py_config);
Reading<VeskConfig> read_vesk_config(PyObject* py_config);

}  // namespace vesk
