/*
 * Reads SequenceObject records, and lists of them, from Python values. read_sequence_list
 * classifies the value and hands each element to read_sequence_object. read_sequence_object
 * applies kSequenceObjectRules through read_record. Both field readers go through read_text and
 * ignore the context, because a str holds no nested values to skip.
 */
#include "sequence_reader.hpp"

namespace vesk {
namespace {

Reading<void> read_identifier(ReadContext&, PyObject* value, SequenceObject& record) {
  auto text = read_text(value);
  if (!text) return fail(std::move(text).error());
  record.identifier = std::move(*text);
  return {};
}

Reading<void> read_sequence_text(ReadContext&, PyObject* value, SequenceObject& record) {
  auto text = read_text(value);
  if (!text) return fail(std::move(text).error());
  record.sequence = std::move(*text);
  return {};
}

// Both fields are required: the positional form needs at least two elements, one element fails
// with an invalid length, and elements past the second are ignored.
const RecordRules<SequenceObject, 2> kSequenceObjectRules = {
    "SequenceObject",
    {{
        {"identifier", true, &read_identifier},
        {"sequence", true, &read_sequence_text},
    }},
};

}  // namespace

Reading<std::string> read_text(PyObject* object) {
  auto kind = classify_object(object);
  if (!kind) return fail(std::move(kind).error());
  // Copied into an owned string, which the field readers move into the record.
  if (const auto* text = std::get_if<TextValue>(&*kind)) return std::string(text->utf8);
  return fail(invalid_type_error(describe_value(*kind), kExpectString));
}

Reading<SequenceObject> read_sequence_object(ReadContext& context, PyObject* object) {
  return read_record(context, object, kSequenceObjectRules);
}

Reading<SequenceList> read_sequence_list(ReadContext& context, PyObject* object) {
  auto kind = classify_object(object);
  if (!kind) return fail(std::move(kind).error());
  auto* sequence = std::get_if<SequenceValue>(&*kind);
  // Any kind other than a sequence fails before any element is read.
  if (sequence == nullptr) return fail(invalid_type_error(describe_value(*kind), kExpectSequence));
  SequenceList records;
  // Reserved from the element count; a failing element discards every record read so far.
  records.reserve(sequence->elements.size());
  for (const Ref& element : sequence->elements) {
    auto record = read_sequence_object(context, element.get());
    if (!record) return fail(std::move(record).error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace vesk
