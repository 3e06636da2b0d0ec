/*
 * Pins down what callers can rely on in the exception, mutex and thread flag types. The exception
 * is checked as a value, holding a code and a cut message that survive copying, and then through
 * Report, whose debug output is caught in a vector and compared line by line. The lock and flag
 * tests run on one thread and check the state seen after each call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "diag/common/is_exception.h"
#include "diag/common/is_flag.h"
#include "diag/common/is_mutex.h"
#include "diag/common/result_codes.h"
#include "platform/debug_output.h"

namespace diag {
namespace {

TEST(CISExceptionTest, MessagesAreCutTo255Characters) {
  const struct {
    size_t length;
    size_t kept;
  } cases[] = {{0, 0}, {254, 254}, {255, 255}, {256, 255}, {300, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string message(c.length, 'm');
    // The different first letter shows that the cut takes the tail: 300 characters must keep the
    // 'A' and the 254 that follow.
    if (c.length > 0) message[0] = 'A';
    const CISException e(kISErrParam, message);
    EXPECT_EQ(std::string(e.Text()), message.substr(0, c.kept));
    EXPECT_EQ(e.Code(), kISErrParam);
  }
}

TEST(CISExceptionTest, CopiesCarryCodeAndMessage) {
  try {
    throw CISException(kISErrImageConvert, "Cannot convert Image (different type or size)");
  } catch (const CISException& caught) {
    const CISException copy(caught);
    // Compared with the plain number, so renumbering the constant fails here.
    EXPECT_EQ(copy.Code(), -794);
    EXPECT_STREQ(copy.Text(), "Cannot convert Image (different type or size)");
  }
}

TEST(CISExceptionTest, ReportFramesCodeMessageAndStackDump) {
  std::vector<std::string> lines;
  // The sink's callback writes into lines by reference, so lines is declared first and outlives
  // it.
  platform::ScopedDebugSink sink([&](std::string_view line) { lines.emplace_back(line); });
  CISException(kISErrParam, "[CRITICAL] Cannot Get a parameter instance at 3!!").Report();

  // Stamped lines come from TraceDebug, the frame lines from the stack dump.
  const std::regex stamped(R"(\[[^\]]+ :\d+\] ([\s\S]*))");
  // Strips the bracketed stamp and returns the rest. A line without a stamp gives "<unstamped>",
  // which fails the comparison instead of passing unnoticed.
  auto text = [&](size_t i) {
    std::smatch m;
    return std::regex_match(lines[i], m, stamped) ? m[1].str() : std::string("<unstamped>");
  };
  // Five heading lines, at least one stack frame and the closing line make seven. It is an ASSERT
  // because text() indexes lines without a bounds check.
  ASSERT_GE(lines.size(), 7u);
  const std::string equals(79, '=');
  const std::string dashes(79, '-');
  EXPECT_EQ(text(0), equals + "\n");
  EXPECT_EQ(text(1), "(    -797) [CRITICAL] Cannot Get a parameter instance at 3!!\n");
  EXPECT_EQ(text(2), dashes + "\n");
  const std::string banner = text(3);
  EXPECT_EQ(banner,
            ">>>>>" + std::string(29, ' ') + "STACK DUMP" + std::string(30, ' ') + "<<<<<\n");
  // 5 + 29 + 10 + 30 + 5 characters make 79, as wide as the rules above and below, plus the
  // newline.
  EXPECT_EQ(banner.size(), 80u);
  EXPECT_EQ(text(4), dashes + "\n");
  // Starts after the five heading lines and stops before the closing rule, which is checked on its
  // own.
  for (size_t i = 5; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"( *\d+ *\S[\s\S]*      0x[0-9A-F]{8}\n)")))
        << lines[i];
  }
  EXPECT_EQ(text(lines.size() - 1), equals + "\n");
  EXPECT_THAT(lines,
              ::testing::Contains(::testing::HasSubstr("diag::CISException::Report() const")));
}

TEST(CISMutexTest, LocksWithStandardGuardsAndRefusesASecondOwner) {
  CISMutex mutex;
  {
    std::unique_lock lock(mutex);
    // The same thread asks again while the guard holds the lock: it gets false, not a nested hold.
    EXPECT_FALSE(mutex.try_lock());
  }
  EXPECT_TRUE(mutex.try_lock());
  // This lock was taken by hand, with no guard to release it.
  mutex.Unlock();
  // Copying a lock-owning object is refused at compile time, so no copy can
  // release or destroy the original's lock.
  static_assert(!std::is_copy_constructible_v<CISMutex>);
  static_assert(!std::is_copy_assignable_v<CISMutex>);
  static_assert(!std::is_copy_constructible_v<CISThreadFlag>);
}

TEST(CISFlagTest, StartsIdleAndAMissingFlagIsIgnored) {
  CISThreadFlag flag;
  EXPECT_EQ(flag.Get(), kISThreadIdle);
  flag.Set(kISThreadRun);
  EXPECT_EQ(flag.Get(), kISThreadRun);
  CISThreadFlag::Set(&flag, kISThreadStopRequest);
  EXPECT_EQ(flag.Get(), kISThreadStopRequest);
  CISThreadFlag::Set(nullptr, kISThreadRun);  // no flag: nothing to do, no crash
}

}  // namespace
}  // namespace diag
