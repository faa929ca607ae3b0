// The record both configurations share, SequenceObject, and the reader of the
// `msa` field, a list or tuple of them.
#pragma once

#include <string>

#include "msa/sequence_object.hpp"
#include "record_reader.hpp"

namespace vesk {

// A str (or str subclass) gives its UTF-8 text, copied; every other kind
// fails with "invalid type: {}, expected a string".
Reading<std::string> read_text(PyObject* object);

Reading<SequenceObject> read_sequence_object(ReadContext& context, PyObject* object);

// Only a list or a tuple is read, element by element; the first failing
// element decides.
Reading<SequenceList> read_sequence_list(ReadContext& context, PyObject* object);

}  // namespace vesk
