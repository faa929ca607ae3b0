#include "function_bodies.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/panic.hpp"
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

// The float for (i, j) below the diagonal: the one already made for (j, i)
// when it holds the same bits (compared as bits, so that -0.0 and a NaN's
// payload are kept as they are), else a new one. The matrix is symmetric, so
// the n^2 entries need only about half as many floats.
Ref mirrored_float(PyObject* mirror, double value) {
  if (std::bit_cast<std::uint64_t>(PyFloat_AsDouble(mirror)) == std::bit_cast<std::uint64_t>(value)) {
    return Ref::borrow(mirror);
  }
  return new_float(value);
}

// The rows are made kBlockRows at a time. Row i's floats left of the
// diagonal are those of the rows above it, at position i; taken row by row,
// every one of them would be a read from another part of memory (a cache
// miss each), while the block reads each row above at kBlockRows neighbouring
// positions at once. Each list is filled in the order of its positions.
constexpr std::size_t kBlockRows = 64;

}  // namespace

Reading<Ref> distance_matrix_to_dict(FullDistanceMatrix&& matrix) {
  Ref dict = new_dict();
  Ref names = new_list(matrix.names.size());
  for (std::size_t i = 0; i < matrix.names.size(); ++i) set_list_item(names.get(), i, new_str(matrix.names[i]));
  if (auto inserted = insert(dict.get(), "names", std::move(names)); !inserted)
    return fail(std::move(inserted).error());

  const std::size_t n = matrix.matrix.size();
  Ref rows = new_list(n);
  std::vector<Ref> block;
  for (std::size_t first = 0; first < n; first += kBlockRows) {
    const std::size_t end = std::min(n, first + kBlockRows);
    block.clear();
    for (std::size_t i = first; i < end; ++i) {
      if (matrix.matrix[i].size() != n) panic("a distance matrix row of the wrong length");
      block.push_back(new_list(n));
    }
    // Left of the block every float is one of a row above it, read a run of
    // the block's positions at a time.
    for (std::size_t j = 0; j < first; ++j) {
      PyObject* above = list_item(rows.get(), j);
      for (std::size_t i = first; i < end; ++i) {
        set_list_item(block[i - first].get(), j, mirrored_float(list_item(above, i), matrix.matrix[i][j]));
      }
    }
    // From the block's own square on, row by row.
    for (std::size_t i = first; i < end; ++i) {
      const std::vector<double>& values = matrix.matrix[i];
      for (std::size_t j = first; j < n; ++j) {
        Ref value = j < i ? mirrored_float(list_item(block[j - first].get(), i), values[j]) : new_float(values[j]);
        set_list_item(block[i - first].get(), j, std::move(value));
      }
    }
    // Each native row goes as soon as it is in Python objects, so that the
    // two never both hold the whole matrix.
    for (std::size_t i = first; i < end; ++i) {
      std::vector<double>().swap(matrix.matrix[i]);
      set_list_item(rows.get(), i, std::move(block[i - first]));
    }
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
  auto dict = distance_matrix_to_dict(std::move(*matrix));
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
    auto matrix = distance_matrix_to_dict(std::move(*output->distance_matrix));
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
