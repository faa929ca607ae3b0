#include "config_readers.hpp"

#include <cstdint>
#include <optional>

#include "enum_readers.hpp"
#include "record_reader.hpp"
#include "sequence_reader.hpp"

namespace vesk {
namespace {

// Counts: 0 to 2^63 - 1, taken through the signed 64-bit conversion.
Reading<std::uint64_t> read_count(PyObject* value) {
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

// One value rule per field, shared by both records through their member
// pointers.
template <class Record, SequenceList Record::*field>
Reading<void> read_msa(ReadContext& context, PyObject* value, Record& record) {
  auto msa = read_sequence_list(context, value);
  if (!msa) return fail(std::move(msa).error());
  record.*field = std::move(*msa);
  return {};
}

template <class Record>
Reading<void> read_model(ReadContext&, PyObject* value, Record& record) {
  auto model = read_substitution_model(value);
  if (!model) return fail(std::move(model).error());
  record.substitution_model = *model;
  return {};
}

template <class Record>
Reading<void> read_alphabet(ReadContext&, PyObject* value, Record& record) {
  auto alphabet = read_optional_alphabet(value);
  if (!alphabet) return fail(std::move(alphabet).error());
  record.alphabet = *alphabet;
  return {};
}

template <class Record>
Reading<void> read_num_threads(ReadContext&, PyObject* value, Record& record) {
  if (value == Py_None) {
    record.num_threads.reset();
    return {};
  }
  auto count = read_count(value);
  if (!count) return fail(std::move(count).error());
  record.num_threads = *count;
  return {};
}

template <class Record, std::optional<double> Record::*field>
Reading<void> read_rate(ReadContext&, PyObject* value, Record& record) {
  auto number = read_optional_float(value);
  if (!number) return fail(std::move(number).error());
  record.*field = *number;
  return {};
}

Reading<void> read_n_bootstrap_samples(ReadContext&, PyObject* value, VeskConfig& record) {
  auto count = read_count(value);
  if (!count) return fail(std::move(count).error());
  record.n_bootstrap_samples = *count;
  return {};
}

template <bool VeskConfig::*field>
Reading<void> read_vesk_flag(ReadContext&, PyObject* value, VeskConfig& record) {
  auto flag = read_flag(value);
  if (!flag) return fail(std::move(flag).error());
  record.*field = *flag;
  return {};
}

const RecordRules<DistConfig, 6> kDistConfigRules = {
    "DistConfig",
    {{
        {"msa", true, &read_msa<DistConfig, &DistConfig::msa>},
        {"substitution_model", true, &read_model<DistConfig>},
        {"alphabet", false, &read_alphabet<DistConfig>},
        {"num_threads", false, &read_num_threads<DistConfig>},
        {"gamma_shape", false, &read_rate<DistConfig, &DistConfig::gamma_shape>},
        {"p_invar", false, &read_rate<DistConfig, &DistConfig::p_invar>},
    }},
};

const RecordRules<VeskConfig, 9> kVeskConfigRules = {
    "VeskConfig",
    {{
        {"msa", true, &read_msa<VeskConfig, &VeskConfig::msa>},
        {"n_bootstrap_samples", true, &read_n_bootstrap_samples},
        {"substitution_model", true, &read_model<VeskConfig>},
        {"alphabet", false, &read_alphabet<VeskConfig>},
        {"num_threads", false, &read_num_threads<VeskConfig>},
        {"return_distance_matrix", false, &read_vesk_flag<&VeskConfig::return_distance_matrix>},
        {"return_average_distance", false, &read_vesk_flag<&VeskConfig::return_average_distance>},
        {"gamma_shape", false, &read_rate<VeskConfig, &VeskConfig::gamma_shape>},
        {"p_invar", false, &read_rate<VeskConfig, &VeskConfig::p_invar>},
    }},
};

}  // namespace

Reading<DistConfig> read_dist_config(PyObject* py_config) {
  ReadContext context;
  return read_record(context, py_config, kDistConfigRules);
}

Reading<VeskConfig> read_vesk_config(PyObject* py_config) {
  ReadContext context;
  return read_record(context, py_config, kVeskConfigRules);
}

}  // namespace vesk
