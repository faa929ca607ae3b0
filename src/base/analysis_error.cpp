/*
 * Turns an AnalysisError into its texts. error_variant_name indexes a table by the variant's
 * position. write_error_message visits the variant and appends its message with the placeholders
 * filled in. error_message wraps the appending form for callers that want a fresh string.
 * IncompatibleModel's message is built through the model and alphabet name writers.
 */
#include "base/analysis_error.hpp"

#include <array>

#include "base/double_text.hpp"
#include "base/overloaded.hpp"
#include "base/panic.hpp"

namespace vesk {
namespace {

// The entries must follow the variant's alternatives in order, because index() selects them.
constexpr std::array<std::string_view, std::variant_size_v<AnalysisError>> kVariantNames = {
    "EmptyMsa",          "EmptySequence",     "SequenceLengthMismatch", "DuplicateIdentifier",
    "IncompatibleModel", "InvalidGammaShape", "InvalidPInvar",          "AlgorithmFailure",
    "RngError",          "ParseError",
};

}  // namespace

// For example, a DuplicateIdentifier is alternative 3 and gives "DuplicateIdentifier".
std::string_view error_variant_name(const AnalysisError& error) { return kVariantNames[error.index()]; }

void write_model_name(SubstitutionModel model, std::string& out) { out += model_name(model); }
void write_alphabet_name(Alphabet alphabet, std::string& out) { out += alphabet_name(alphabet); }

void write_error_message(const AnalysisError& error, std::string& out) {
  // std::visit needs a handler for every alternative, so an alternative added without a message
  // does not compile.
  std::visit(Overloaded{
                 [&](const EmptyMsa&) { out += "Input MSA is empty"; },
                 [&](const EmptySequence&) { out += "Sequences must not be empty"; },
                 [&](const SequenceLengthMismatch& e) {
                   // For example, identifier "s2" with expected 10 and got 8 gives: All sequences
                   // must have the same length. Expected 10, got 8 for 's2'.
                   out += "All sequences must have the same length. Expected ";
                   out += std::to_string(e.expected);
                   out += ", got ";
                   out += std::to_string(e.got);
                   out += " for '";
                   out += e.identifier;
                   out += '\'';
                 },
                 [&](const DuplicateIdentifier& e) {
                   // The identifier is appended between single quotes as given, without escaping.
                   out += "Duplicate sequence identifier: '";
                   out += e.identifier;
                   out += '\'';
                 },
                 [&](const IncompatibleModel& e) {
                   out += "Substitution model ";
                   write_model_name(e.model, out);
                   out += " is incompatible with ";
                   write_alphabet_name(e.alphabet, out);
                   out += " alphabet";
                 },
                 [&](const InvalidGammaShape& e) {
                   out += "Gamma shape parameter must be a finite positive number, got ";
                   // The value is appended through write_shortest_double, the same writer
                   // InvalidPInvar's message uses.
                   write_shortest_double(e.value, out);
                 },
                 [&](const InvalidPInvar& e) {
                   out += "Proportion of invariant sites must be a finite number in [0, 1), got ";
                   write_shortest_double(e.value, out);
                 },
                 [&](const AlgorithmFailure& e) {
                   // The last three messages append their free text after a fixed prefix, without
                   // quoting.
                   out += "Vesk algorithm failure: ";
                   out += e.message;
                 },
                 [&](const RngError& e) {
                   out += "RNG error: ";
                   out += e.message;
                 },
                 [&](const ParseError& e) {
                   out += "FASTA parse error: ";
                   out += e.message;
                 },
             },
             error);
}

std::string error_message(const AnalysisError& error) {
  // Built through write_error_message, so both forms give the same text.
  std::string text;
  write_error_message(error, text);
  return text;
}

}  // namespace vesk
