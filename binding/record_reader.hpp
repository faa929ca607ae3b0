// The rules every record shares (SequenceObject, DistConfig, VeskConfig): the
// record-name lookup, the mapping form read from the last entry to the
// first, the key rules, the duplicate test, the skip rule for entries that
// name no field, the positional form, and which failure wins. A record is
// described by its name and its fields; the value readers fill it in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "failure_text.hpp"
#include "object_kind.hpp"
#include "python_errors.hpp"
#include "python_text.hpp"
#include "reading.hpp"

namespace vesk {

// What one read of a configuration remembers while it walks the values under
// keys that name no field: how deep it is, which containers are on the
// current path (a value that leads back to itself), and which containers
// were already walked (a shared sub-object is walked once, so a list whose
// two elements are one list, nested forty deep, costs forty steps).
class ReadContext {
 public:
  // Deeper values fail instead of exhausting the stack.
  static constexpr int kMaxDepth = 256;

  Reading<void> skip_value(PyObject* value);

 private:
  Reading<void> skip_container(PyObject* value, ObjectKind kind);

  int depth_ = 0;
  std::unordered_set<PyObject*> on_path_;
  // Walked containers are kept alive for the whole read, so that a freed
  // temporary (a dict made by asdict) cannot lend its address to a new one.
  std::unordered_set<PyObject*> walked_;
  std::vector<Ref> walked_refs_;
};

template <class Record>
struct FieldRule {
  std::string_view key;
  bool required;
  // Reads a borrowed value into its field of the record.
  Reading<void> (*read)(ReadContext& context, PyObject* value, Record& record);
};

template <class Record, std::size_t N>
struct RecordRules {
  std::string_view name;
  std::array<FieldRule<Record>, N> fields;

  std::string expected() const { return "struct " + std::string(name); }
  std::string expected_positional() const {
    return "struct " + std::string(name) + " with " + std::to_string(N) + " elements";
  }
};

// The number of the field a key names, or none; keys other than a str fail
// with "invalid type: {}, expected field identifier".
template <class Record, std::size_t N>
Reading<std::optional<std::size_t>> read_field_key(PyObject* key, const RecordRules<Record, N>& rules) {
  auto kind = classify_object(key);
  if (!kind) return fail(std::move(kind).error());
  const auto* text = std::get_if<TextValue>(&*kind);
  if (text == nullptr) return fail(invalid_type_error(describe_value(*kind), kExpectFieldIdentifier));
  for (std::size_t i = 0; i < N; ++i) {
    if (rules.fields[i].key == text->utf8) return std::optional<std::size_t>(i);
  }
  return std::optional<std::size_t>();
}

template <class Record, std::size_t N>
Reading<Record> read_record_map(ReadContext& context, EntryList entries, const RecordRules<Record, N>& rules) {
  Record record{};
  std::array<bool, N> set{};
  // Last entry first: the first failing entry in this order decides.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    auto field = read_field_key(entry->first.get(), rules);
    if (!field) return fail(std::move(field).error());
    if (!*field) {
      auto skipped = context.skip_value(entry->second.get());
      if (!skipped) return fail(std::move(skipped).error());
      continue;
    }
    const std::size_t index = **field;
    if (set[index]) return fail(duplicate_field_error(rules.fields[index].key));
    auto read = rules.fields[index].read(context, entry->second.get(), record);
    if (!read) return fail(std::move(read).error());
    set[index] = true;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (rules.fields[i].required && !set[i]) return fail(missing_field_error(rules.fields[i].key));
  }
  return record;
}

template <class Record, std::size_t N>
Reading<Record> read_record_list(ReadContext& context, ElementList elements, const RecordRules<Record, N>& rules) {
  Record record{};
  const std::size_t given = elements.size() < N ? elements.size() : N;
  // Elements past the last field are released unread, not even classified.
  for (std::size_t i = 0; i < given; ++i) {
    auto read = rules.fields[i].read(context, elements[i].get(), record);
    if (!read) return fail(std::move(read).error());
  }
  for (std::size_t i = given; i < N; ++i) {
    if (rules.fields[i].required) return fail(invalid_length_error(elements.size(), rules.expected_positional()));
  }
  return record;
}

// A dict (or dict subclass) that holds the record's name as a key with a dict
// as its value is read through that inner dict alone; otherwise the kind
// tests decide between the mapping and the positional form.
template <class Record, std::size_t N>
Reading<Record> read_record(ReadContext& context, PyObject* object, const RecordRules<Record, N>& rules) {
  if (is_dict(object)) {
    Ref name = new_str(rules.name);
    PyObject* inner = PyDict_GetItemWithError(object, name.get());
    if (inner == nullptr && PyErr_Occurred()) return fail(fetch_exception());
    if (inner != nullptr && is_dict(inner)) {
      Ref held = Ref::borrow(inner);
      return read_record_map(context, dict_entries(held.get()), rules);
    }
  }
  auto kind = classify_object(object);
  if (!kind) return fail(std::move(kind).error());
  if (auto* mapping = std::get_if<MappingValue>(&*kind)) {
    return read_record_map(context, std::move(mapping->entries), rules);
  }
  if (auto* sequence = std::get_if<SequenceValue>(&*kind)) {
    return read_record_list(context, std::move(sequence->elements), rules);
  }
  return fail(invalid_type_error(describe_value(*kind), rules.expected()));
}

}  // namespace vesk
