/*
 * Builds the texts of the RuntimeErrors that the readers raise when a value has the wrong type,
 * value, length or name, and the TypeError of a failed cast. describe_value turns a classified
 * object into the phrase these texts quote. It writes floats in shortest form with a forced ".0"
 * and strings in quoted, escaped form. Every text is built in a std::string and becomes an
 * exception object only at the end.
 */
#include "failure_text.hpp"

#include <charconv>

#include "base/double_text.hpp"
#include "base/overloaded.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "python_errors.hpp"
#include "unicode_tables.hpp"

namespace vesk {
namespace {

Ref reader_failure(std::string text) { return new_exception(PyExc_RuntimeError, text); }

// Head, description, ", expected ", then the expectation: "invalid type: map, expected ...".
Ref template_failure(std::string_view head, std::string_view description, std::string_view expected) {
  std::string text(head);
  text += description;
  text += ", expected ";
  text += expected;
  return reader_failure(std::move(text));
}

Ref quoted_failure(std::string_view head, std::string_view name, std::string_view tail) {
  std::string text(head);
  text += name;
  text += tail;
  return reader_failure(std::move(text));
}

// The code point at `at` of a str's UTF-8 encoding, which is well-formed.
char32_t next_str_code_point(std::string_view utf8, std::size_t& at) {
  // A str's own encoding is always well-formed, so a malformed sequence is a broken invariant and
  // panics rather than returning an error.
  const std::optional<char32_t> c = next_code_point(utf8, at);
  if (!c) panic("malformed UTF-8 in a str's encoding");
  return *c;
}

void write_hex_escape(char32_t c, std::string& out) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16).ptr;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

Ref invalid_type_error(std::string_view description, std::string_view expected) {
  return template_failure("invalid type: ", description, expected);
}

Ref invalid_value_error(std::string_view description, std::string_view expected) {
  return template_failure("invalid value: ", description, expected);
}

// A count of 3 gives "invalid length 3, expected ...".
Ref invalid_length_error(std::uint64_t count, std::string_view expected) {
  std::string text = "invalid length ";
  text += std::to_string(count);
  text += ", expected ";
  text += expected;
  return reader_failure(std::move(text));
}

Ref missing_field_error(std::string_view field) { return quoted_failure("missing field `", field, "`"); }

Ref duplicate_field_error(std::string_view field) { return quoted_failure("duplicate field `", field, "`"); }

Ref unmatched_variant_error(std::string_view name, std::string_view expected) {
  std::string text = "unknown variant `";
  text += name;
  text += "`, expected ";
  text += expected;
  return reader_failure(std::move(text));
}

Ref cast_error(PyObject* object_type, std::string_view wanted) {
  auto name = type_qualname(object_type);
  // A stop request raised while the type is named goes to the caller in
  // the TypeError's place.
  if (!name) return std::move(name).error();
  std::string text = "'";
  // When no stop request was raised but no name came back, a fixed placeholder stands in for it.
  text += name->value_or("<failed to extract type name>");
  text += "' object cannot be cast as '";
  text += wanted;
  text += '\'';
  return new_exception(PyExc_TypeError, text);
}

// A text with no '.' gets ".0", so a shortest form of "3" is written as "3.0".
void write_float_text(double value, std::string& out) {
  const std::size_t start = out.size();
  write_shortest_double(value, out);
  const std::string_view text = std::string_view(out).substr(start);
  // The three non-finite spellings carry no '.' but must not get one, so they return first.
  if (text == "NaN" || text == "inf" || text == "-inf") return;
  if (text.find('.') == std::string_view::npos) out += ".0";
}

// Wraps the text in double quotes. Backslash, quote, newline, carriage return, tab and NUL get
// named escapes; any other code point is copied byte for byte unless it needs a hex escape.
void write_string_form(std::string_view utf8, std::string& out) {
  out += '"';
  std::size_t at = 0;
  while (at < utf8.size()) {
    // start marks the code point's first byte, so an unescaped one can be copied from the input
    // unchanged.
    const std::size_t start = at;
    const char32_t c = next_str_code_point(utf8, at);
    switch (c) {
      case U'\\':
        out += "\\\\";
        // continue moves to the next code point, skipping the hex-escape test below the switch.
        continue;
      case U'"':
        out += "\\\"";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    // A grapheme extender above U+02FF is hex-escaped, as is any code point that is not printable.
    if ((c > 0x2FF && is_grapheme_extend(c)) || !is_printable(c)) {
      write_hex_escape(c, out);
    } else {
      out.append(utf8.substr(start, at - start));
    }
  }
  out += '"';
}

// Integers appear in decimal and booleans as `true` or `false`. IntegerValue 5 gives "integer
// `5`", and TextValue a"b gives "string "a\"b"".
std::string describe_value(const ObjectKind& kind) {
  std::string text;
  std::visit(Overloaded{
                 [&](const MappingValue&) { text = "map"; },
                 [&](const SequenceValue&) { text = "sequence"; },
                 [&](const NoneValue&) { text = "Option value"; },
                 [&](const BooleanValue& b) { text = b.value ? "boolean `true`" : "boolean `false`"; },
                 [&](const IntegerValue& i) {
                   text = "integer `";
                   text += std::to_string(i.value);
                   text += '`';
                 },
                 [&](const FloatValue& f) {
                   text = "floating point `";
                   write_float_text(f.value, text);
                   text += '`';
                 },
                 [&](const TextValue& t) {
                   text = "string ";
                   write_string_form(t.utf8, text);
                 },
             },
             kind);
  return text;
}

}  // namespace vesk
