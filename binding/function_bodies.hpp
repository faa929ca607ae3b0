// The bodies of the three functions: read the configuration, call the core's
// entry operation, turn its result into Python values. Arguments are
// borrowed; `on_event` is null when it was not given.
#pragma once

#include "call_outcome.hpp"
#include "distance_matrix/distance_matrix.hpp"
#include "reading.hpp"

namespace vesk {

CallOutcome py_vesk(PyObject* py_config, PyObject* on_event);
CallOutcome py_distance_matrix(PyObject* py_config);
CallOutcome py_average_distance(PyObject* py_config);

// {"names": [str, ...], "matrix": [[float, ...], ...]}, or the error of a
// failed insertion. The matrix is consumed: each of its rows is freed once
// it has been turned into Python objects. matrix[i][j] and matrix[j][i] are
// one float object when their doubles have the same bits.
Reading<Ref> distance_matrix_to_dict(FullDistanceMatrix&& matrix);

}  // namespace vesk
