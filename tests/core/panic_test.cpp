/*
 * Tests the panic machinery and Result. panic throws a Panic that carries its message and call
 * site, and it writes a report to stderr. panic_report builds that report, resume_panic rethrows
 * without writing one, and misuse of a Result raises a Panic.
 */
#include "base/panic.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/result.hpp"

namespace vesk {
namespace {

TEST(Panic, CarriesMessageAndThrowSite) {
  testing::internal::CaptureStderr();
  int line = 0;
  try {
    // Set on the line just before the panic call, so that it equals the line panic records.
    line = __LINE__ + 1;
    panic("node i exists");
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "node i exists");
    EXPECT_STREQ(p.what(), "node i exists");
    EXPECT_EQ(p.where().line(), static_cast<unsigned>(line));
    EXPECT_NE(std::string(p.where().file_name()).find("panic_test.cpp"), std::string::npos);
  }
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("panicked at "), std::string::npos);
  // The report ends with the location, a colon and a newline, and then the message.
  EXPECT_NE(report.find(":\nnode i exists\n"), std::string::npos);
}

TEST(Panic, ReportShapeAndBacktraceNoteOnlyFirst) {
  const auto where = std::source_location::current();
  // The flag marks the first report. Only the first report carries the VESK_BACKTRACE=1 hint, and
  // it begins with a newline.
  const std::string first = panic_report("boom", where, true);
  const std::string later = panic_report("boom", where, false);
  EXPECT_EQ(first.front(), '\n');
  EXPECT_NE(first.find("thread '"), std::string::npos);
  EXPECT_NE(first.find("panic_test.cpp:" + std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                       ":\nboom\n"),
            std::string::npos);
  EXPECT_NE(first.find("VESK_BACKTRACE=1"), std::string::npos);
  EXPECT_EQ(later.find("VESK_BACKTRACE"), std::string::npos);
}

TEST(Panic, WorkerThreadsAreUnnamed) {
  std::string report;
  // A std::thread carries no name, so its report shows '<unnamed>'.
  std::thread([&] { report = panic_report("m", std::source_location::current(), false); }).join();
  EXPECT_NE(report.find("thread '<unnamed>' ("), std::string::npos);
}

TEST(Panic, ResumeWritesNoReport) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(resume_panic("again"), Panic);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Result, ValueErrorAndMisuseStops) {
  Result<int> good = 5;
  Result<int> bad = fail("no");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 5);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no");
  // Each misuse panics and so writes a report; capturing stderr keeps that report out of the test
  // output.
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)bad.value(), Panic);
  EXPECT_THROW((void)good.error(), Panic);
  Result<void> fine;
  EXPECT_TRUE(fine);
  EXPECT_THROW((void)fine.error(), Panic);
  testing::internal::GetCapturedStderr();
  // Same value and error types stay distinguishable.
  Result<std::string, std::string> text = fail(std::string("err"));
  EXPECT_FALSE(text);
  EXPECT_EQ(text.error(), "err");
}

}  // namespace
}  // namespace vesk
