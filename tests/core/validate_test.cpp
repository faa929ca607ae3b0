/*
 * Runs validate_msa over a table of record lists, each naming the error variant and message
 * expected, or none when the list should pass, and checks that validation leaves the records
 * unchanged. The cases fix the order of checks: an empty list fails first, the first record's
 * sequence sets the reference length, a later empty sequence counts as a length mismatch, and a
 * length mismatch outranks a duplicate identifier. Identifiers match exactly, including case and
 * trailing blanks, and lengths are counted in bytes.
 */
#include "msa/validate.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vesk {
namespace {

struct ValidateCase {
  const char* name;
  SequenceList records;
  std::optional<std::string> message;  // none: the records pass
  // Expected error_variant_name; read only when message is set, so passing cases leave it empty.
  std::string_view variant = "";
};

// Lets gtest print a failing case by its name.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class Validate : public testing::TestWithParam<ValidateCase> {};

TEST_P(Validate, FirstFailingRecordDecides) {
  const ValidateCase& c = GetParam();
  // A copy taken before the call, so any change validate_msa makes to the records shows up below.
  const SequenceList before = c.records;
  const auto result = validate_msa(c.records);
  if (!c.message) {
    EXPECT_TRUE(result.ok()) << error_message(result.error());
  } else {
    // ASSERT rather than EXPECT, so error() is never read from a result that passed.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(error_variant_name(result.error()), c.variant);
    EXPECT_EQ(error_message(result.error()), *c.message);
  }
  ASSERT_EQ(c.records.size(), before.size());  // read, never changed
  for (std::size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(c.records[k].identifier, before[k].identifier);
    EXPECT_EQ(c.records[k].sequence, before[k].sequence);
  }
}

// Case names become test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Records, Validate,
    testing::Values(
        ValidateCase{"one_record", {{"a", "ACGT"}}, std::nullopt},
        ValidateCase{"empty_list", {}, "Input MSA is empty", "EmptyMsa"},
        ValidateCase{"first_empty", {{"a", ""}, {"b", "AC"}}, "Sequences must not be empty", "EmptySequence"},
        ValidateCase{"later_empty",
                     {{"a", "AC"}, {"b", ""}},
                     "All sequences must have the same length. Expected 2, got 0 for 'b'",
                     "SequenceLengthMismatch"},
        ValidateCase{"length_before_duplicate",
                     {{"a", "AC"}, {"a", "ACG"}},
                     "All sequences must have the same length. Expected 2, got 3 for 'a'",
                     "SequenceLengthMismatch"},
        ValidateCase{"first_mismatch_wins",
                     {{"a", "AC"}, {"b", "AC"}, {"b", "ACG"}, {"c", "A"}},
                     "All sequences must have the same length. Expected 2, got 3 for 'b'",
                     "SequenceLengthMismatch"},
        ValidateCase{"reference_is_first",
                     {{"a", "A"}, {"b", "AC"}, {"c", "AC"}},
                     "All sequences must have the same length. Expected 1, got 2 for 'b'",
                     "SequenceLengthMismatch"},
        ValidateCase{"duplicate",
                     {{"a", "AC"}, {"b", "AC"}, {"a", "AC"}},
                     "Duplicate sequence identifier: 'a'",
                     "DuplicateIdentifier"},
        ValidateCase{"empty_identifier_twice",
                     {{"", "AC"}, {"", "AC"}},
                     "Duplicate sequence identifier: ''",
                     "DuplicateIdentifier"},
        ValidateCase{"case_matters", {{"a", "AC"}, {"A", "AC"}}, std::nullopt},
        ValidateCase{"trailing_blank_matters", {{"a", "AC"}, {"a ", "AC"}}, std::nullopt},
        ValidateCase{"byte_lengths", {{"a", "A\xC3\xA9"}, {"b", "ACG"}}, std::nullopt},
        ValidateCase{"all_gaps_pass", {{"a", "----"}, {"b", "----"}}, std::nullopt}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk
