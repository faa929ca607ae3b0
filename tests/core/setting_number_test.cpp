/*
 * Checks the number grammar for settings: leading zeros and one leading plus parse, while a second
 * plus, a leading blank or an underscore separator do not.
 */
#include "base/setting_number.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vesk {
namespace {

TEST(SettingNumber, Grammar) {
  EXPECT_EQ(detail::parse_setting_number("007"), 7u);
  EXPECT_EQ(detail::parse_setting_number("+0"), 0u);
  EXPECT_EQ(detail::parse_setting_number("++1"), std::nullopt);
  EXPECT_EQ(detail::parse_setting_number(" 1"), std::nullopt);
  EXPECT_EQ(detail::parse_setting_number("1_000"), std::nullopt);
}

}  // namespace
}  // namespace vesk
