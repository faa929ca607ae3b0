/*
 * Reads the two configuration records from Python objects through a table of rules, one per field.
 * Each rule holds the field's name, a flag and a handler. The handler is an instantiation of
 * set_field, which runs the field's reader and stores the result through a member pointer. This
 * lets DistConfig and VeskConfig share the same scalar readers. read_record walks the object with
 * a fresh ReadContext and the record's rules.
 */
#include "config_readers.hpp"

#include <cstdint>
#include <optional>
#include <type_traits>

#include "enum_readers.hpp"
#include "record_reader.hpp"
#include "sequence_reader.hpp"

namespace vesk {
namespace {

// Counts: 0 to 2^63 - 1, taken through the signed 64-bit conversion.
Reading<std::uint64_t> read_count(PyObject* value) {
  // Only an IntegerValue passes. A negative one is an invalid value, and any other kind an invalid
  // type: -1 gives "invalid value: integer `-1`, expected ..." with the unsigned-integer
  // expectation.
  auto kind = classify_object(value);
  if (!kind) return fail(std::move(kind).error());
  if (const auto* integer = std::get_if<IntegerValue>(&*kind)) {
    if (integer->value < 0) return fail(invalid_value_error(describe_value(*kind), kExpectUnsignedInteger));
    return static_cast<std::uint64_t>(integer->value);
  }
  return fail(invalid_type_error(describe_value(*kind), kExpectUnsignedInteger));
}

// None means absent; an int becomes the nearest double.
Reading<std::optional<double>> read_optional_float(PyObject* value) {
  if (value == Py_None) return std::optional<double>();
  auto kind = classify_object(value);
  if (!kind) return fail(std::move(kind).error());
  // A float is kept exactly as given.
  if (const auto* number = std::get_if<FloatValue>(&*kind)) return std::optional<double>(number->value);
  if (const auto* integer = std::get_if<IntegerValue>(&*kind)) {
    return std::optional<double>(static_cast<double>(integer->value));
  }
  return fail(invalid_type_error(describe_value(*kind), kExpectFloat));
}

// Only a bool is a flag: 0 and 1 are refused.
Reading<bool> read_flag(PyObject* value) {
  auto kind = classify_object(value);
  if (!kind) return fail(std::move(kind).error());
  if (const auto* flag = std::get_if<BooleanValue>(&*kind)) return flag->value;
  return fail(invalid_type_error(describe_value(*kind), kExpectBoolean));
}

// None gives absent, tested before the kind tests.
Reading<std::optional<std::uint64_t>> read_optional_count(PyObject* value) {
  if (value == Py_None) return std::optional<std::uint64_t>();
  // Reuses read_count so a given count has the same range and the same errors as a required one.
  auto count = read_count(value);
  if (!count) return fail(std::move(count).error());
  return std::optional<std::uint64_t>(*count);
}

// Recovers the record type from a member pointer's type, so set_field's record parameter follows
// from the field alone. For &DistConfig::msa it is DistConfig.
template <class Member>
struct MemberOf;
template <class Record, class T>
struct MemberOf<T Record::*> {
  using type = Record;
};

// One rule per field: read the value with the field's reader and store it.
// Both records share the rules through their member pointers.
template <auto field, auto read>
Reading<void> set_field(ReadContext& context, PyObject* value, typename MemberOf<decltype(field)>::type& record) {
  // Readers take either the value alone or the context and the value. if constexpr picks the call
  // that fits, so both shapes can sit in one table.
  auto result = [&] {
    if constexpr (std::is_invocable_v<decltype(read), ReadContext&, PyObject*>) {
      return read(context, value);
    } else {
      return read(value);
    }
  }();
  // A failed read returns before the store, leaving the field as it was.
  if (!result) return fail(std::move(result).error());
  record.*field = std::move(*result);
  return {};
}

// The msa, substitution_model and, below, n_bootstrap_samples rules are the ones flagged true.
const RecordRules<DistConfig, 6> kDistConfigRules = {
    "DistConfig",
    {{
        {"msa", true, &set_field<&DistConfig::msa, &read_sequence_list>},
        {"substitution_model", true, &set_field<&DistConfig::substitution_model, &read_substitution_model>},
        {"alphabet", false, &set_field<&DistConfig::alphabet, &read_optional_alphabet>},
        {"num_threads", false, &set_field<&DistConfig::num_threads, &read_optional_count>},
        {"gamma_shape", false, &set_field<&DistConfig::gamma_shape, &read_optional_float>},
        {"p_invar", false, &set_field<&DistConfig::p_invar, &read_optional_float>},
    }},
};

// VeskConfig has the six DistConfig fields plus n_bootstrap_samples and the two return flags.
const RecordRules<VeskConfig, 9> kVeskConfigRules = {
    "VeskConfig",
    {{
        {"msa", true, &set_field<&VeskConfig::msa, &read_sequence_list>},
        {"n_bootstrap_samples", true, &set_field<&VeskConfig::n_bootstrap_samples, &read_count>},
        {"substitution_model", true, &set_field<&VeskConfig::substitution_model, &read_substitution_model>},
        {"alphabet", false, &set_field<&VeskConfig::alphabet, &read_optional_alphabet>},
        {"num_threads", false, &set_field<&VeskConfig::num_threads, &read_optional_count>},
        {"return_distance_matrix", false, &set_field<&VeskConfig::return_distance_matrix, &read_flag>},
        {"return_average_distance", false, &set_field<&VeskConfig::return_average_distance, &read_flag>},
        {"gamma_shape", false, &set_field<&VeskConfig::gamma_shape, &read_optional_float>},
        {"p_invar", false, &set_field<&VeskConfig::p_invar, &read_optional_float>},
    }},
};

}  // namespace

// Each read gets its own ReadContext, so nothing carries over from one call to the next.
Reading<DistConfig> read_dist_config(PyObject* py_config) {
  ReadContext context;
  return read_record(context, py_config, kDistConfigRules);
}

Reading<VeskConfig> read_vesk_config(PyObject* py_config) {
  ReadContext context;
  return read_record(context, py_config, kVeskConfigRules);
}

}  // namespace vesk
