#include "function_bodies.hpp"

#include <optional>

#include "config_readers.hpp"
#include "event_sink.hpp"
#include "lib/entry_operations.hpp"
#include "lib/tree_entry.hpp"
#include "python_errors.hpp"
#include "python_text.hpp"
#include "python_values.hpp"

namespace vesk {
namespace {

// A result key that cannot be inserted is reported as a reading failure,
// unless the interpreter ran out of memory.
Reading<void> insert(PyObject* dict, const char* key, Ref value) {
  if (set_dict_item(dict, key, std::move(value))) return {};
  unwind_if_out_of_memory();
  return fail(fetch_exception());
}

}  // namespace

Reading<Ref> distance_matrix_to_dict(const FullDistanceMatrix& matrix) {
  Ref dict = new_dict();
  Ref names = new_list(matrix.names.size());
  for (std::size_t i = 0; i < matrix.names.size(); ++i) set_list_item(names.get(), i, new_str(matrix.names[i]));
  if (auto inserted = insert(dict.get(), "names", std::move(names)); !inserted)
    return fail(std::move(inserted).error());

  Ref rows = new_list(matrix.matrix.size());
  for (std::size_t i = 0; i < matrix.matrix.size(); ++i) {
    const std::vector<double>& values = matrix.matrix[i];
    Ref row = new_list(values.size());
    for (std::size_t j = 0; j < values.size(); ++j) set_list_item(row.get(), j, new_float(values[j]));
    set_list_item(rows.get(), i, std::move(row));
  }
  if (auto inserted = insert(dict.get(), "matrix", std::move(rows)); !inserted)
    return fail(std::move(inserted).error());
  return dict;
}

CallOutcome py_distance_matrix(PyObject* py_config) {
  auto config = read_dist_config(py_config);
  if (!config) return fail(reading_error_to_python(std::move(config).error()));
  auto matrix = compute_distance_matrix(std::move(*config));
  if (!matrix) return fail(error_to_python(std::move(matrix).error()));
  auto dict = distance_matrix_to_dict(*matrix);
  if (!dict) return fail(reading_error_to_python(std::move(dict).error()));
  return std::move(*dict);
}

CallOutcome py_average_distance(PyObject* py_config) {
  auto config = read_dist_config(py_config);
  if (!config) return fail(reading_error_to_python(std::move(config).error()));
  auto mean = compute_average_distance(std::move(*config));
  if (!mean) return fail(error_to_python(std::move(mean).error()));
  return new_float(*mean);
}

CallOutcome py_vesk(PyObject* py_config, PyObject* on_event) {
  // The callback is the only Python object held while the core runs.
  Ref callback = on_event != nullptr && on_event != Py_None ? Ref::borrow(on_event) : Ref();
  auto config = read_vesk_config(py_config);
  if (!config) return fail(reading_error_to_python(std::move(config).error()));

  std::optional<PyEventSink> sink;
  if (callback) sink.emplace(std::move(callback));
  auto output = compute_tree(std::move(*config), sink ? &*sink : nullptr);
  // Released as soon as the core returns, before any result is built.
  sink.reset();
  if (!output) return fail(error_to_python(std::move(output).error()));

  Ref dict = new_dict();
  if (auto inserted = insert(dict.get(), "newick", new_str(output->newick)); !inserted) {
    return fail(reading_error_to_python(std::move(inserted).error()));
  }
  if (output->distance_matrix) {
    auto matrix = distance_matrix_to_dict(*output->distance_matrix);
    if (!matrix) return fail(reading_error_to_python(std::move(matrix).error()));
    if (auto inserted = insert(dict.get(), "distance_matrix", std::move(*matrix)); !inserted) {
      return fail(reading_error_to_python(std::move(inserted).error()));
    }
  }
  if (output->average_distance) {
    if (auto inserted = insert(dict.get(), "average_distance", new_float(*output->average_distance)); !inserted) {
      return fail(reading_error_to_python(std::move(inserted).error()));
    }
  }
  return dict;
}

}  // namespace vesk
