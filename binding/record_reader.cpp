/*
 * Walks values under keys that name no field, only to check them. skip_value first filters out
 * containers already walked, cycles, non-containers and nesting past the limit. skip_container
 * then recurses into the elements, with the path and depth updated around the walk.
 */
#include "record_reader.hpp"

namespace vesk {

Reading<void> ReadContext::skip_value(PyObject* value) {
  // Tested before the path: a container finished earlier is accepted at once when reached again
  // through another key.
  if (walked_.contains(value)) return {};
  if (on_path_.contains(value)) {
    return fail(invalid_value_error("a container that holds itself", "a value without cycles"));
  }
  auto kind = classify_object(value);
  if (!kind) return fail(std::move(kind).error());
  if (!std::holds_alternative<MappingValue>(*kind) && !std::holds_alternative<SequenceValue>(*kind)) return {};
  // Only containers count; with kMaxDepth 256, the 257th container nested inside the top one
  // fails.
  if (depth_ == kMaxDepth) {
    return fail(invalid_value_error("a value nested more than " + std::to_string(kMaxDepth) + " levels deep",
                                    "at most " + std::to_string(kMaxDepth) + " levels of nesting"));
  }
  return skip_container(value, std::move(*kind));
}

Reading<void> ReadContext::skip_container(PyObject* value, ObjectKind kind) {
  ++depth_;
  on_path_.insert(value);
  Reading<void> outcome;
  if (auto* mapping = std::get_if<MappingValue>(&kind)) {
    // Entries go last to first, key before value, the same order read_record_map uses.
    for (auto entry = mapping->entries.rbegin(); entry != mapping->entries.rend() && outcome; ++entry) {
      outcome = skip_value(entry->first.get());
      if (outcome) outcome = skip_value(entry->second.get());
    }
  } else {
    for (const Ref& element : std::get<SequenceValue>(kind).elements) {
      outcome = skip_value(element.get());
      if (!outcome) break;
    }
  }
  // Path and depth are restored after a failure as well as after success.
  on_path_.erase(value);
  --depth_;
  if (outcome) {
    // Only a container walked without failure is remembered; the borrowed Ref keeps its address
    // from being reused during the read.
    walked_.insert(value);
    walked_refs_.push_back(Ref::borrow(value));
  }
  return outcome;
}

}  // namespace vesk
