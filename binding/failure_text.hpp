// The texts of the reader's own failures: six templates, the description of
// a refused value, and the two exceptions that carry them. Every failure
// text is one template with its placeholders filled, nothing around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "object_kind.hpp"
#include "py_ref.hpp"

namespace vesk {

// Expected texts shared by several readers.
inline constexpr std::string_view kExpectFieldIdentifier = "field identifier";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";
// Short names of what the count fields and the rate fields hold.
inline constexpr std::string_view kExpectUnsignedInteger = "u64";
inline constexpr std::string_view kExpectFloat = "f64";

// The failures of the reader's own: new RuntimeError instances, not raised.
Ref invalid_type_error(std::string_view description, std::string_view expected);
Ref invalid_value_error(std::string_view description, std::string_view expected);
Ref invalid_length_error(std::uint64_t count, std::string_view expected);
Ref missing_field_error(std::string_view field);
Ref duplicate_field_error(std::string_view field);
Ref unmatched_variant_error(std::string_view name, std::string_view expected);

// A cast that failed: TypeError "'{type}' object cannot be cast as
// '{wanted}'", the first placeholder the __qualname__ of `object_type`. A
// stop request that the __qualname__ raises is returned instead.
Ref cast_error(PyObject* object_type, std::string_view wanted);

// "map", "sequence", "Option value", "boolean `true`", "integer `-3`",
// "floating point `2.0`", or "string " and the string form.
std::string describe_value(const ObjectKind& kind);

// Shortest round-trip digits in positional notation with ".0" appended when
// no point remains; "NaN", "inf", "-inf"; "-0.0" for negative zero.
void write_float_text(double value, std::string& out);

// The text between double quotes, with \\, \", \n, \r, \t, \0 escaped, and
// \u{hex} for combining marks above U+02FF and characters that are not
// printable (the space excepted). `utf8` must be valid UTF-8.
void write_string_form(std::string_view utf8, std::string& out);

}  // namespace vesk
