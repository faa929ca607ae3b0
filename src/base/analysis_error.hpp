// The failure result of every entry operation. The variant order is fixed
// (the Python side maps each variant to its exception class), and each
// variant has exactly one message template.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/enums.hpp"

namespace vesk {

struct EmptyMsa {};
struct EmptySequence {};
struct SequenceLengthMismatch {
  std::string identifier;
  std::uint64_t expected;
  std::uint64_t got;
};
struct DuplicateIdentifier {
  std::string identifier;
};
struct IncompatibleModel {
  SubstitutionModel model;
  Alphabet alphabet;
};
struct InvalidGammaShape {
  double value;
};
struct InvalidPInvar {
  double value;
};
struct AlgorithmFailure {
  std::string message;
};
struct RngError {
  std::string message;
};
struct ParseError {
  std::string message;
};

using AnalysisError =
    std::variant<EmptyMsa, EmptySequence, SequenceLengthMismatch, DuplicateIdentifier, IncompatibleModel,
                 InvalidGammaShape, InvalidPInvar, AlgorithmFailure, RngError, ParseError>;

// The variant's name as spelled in the exception text: "EmptyMsa", ...
std::string_view error_variant_name(const AnalysisError& error);

// Appends the variant's message (its template with the placeholders filled);
// the variant name is not part of it.
void write_error_message(const AnalysisError& error, std::string& out);
std::string error_message(const AnalysisError& error);

// Append the variant's name (model_name, alphabet_name).
void write_model_name(SubstitutionModel model, std::string& out);
void write_alphabet_name(Alphabet alphabet, std::string& out);

}  // namespace vesk
