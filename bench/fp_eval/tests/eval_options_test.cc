/*
 * Checks how command-line arguments become either options or a usage error. ParseEvalOptions
 * returns a variant, so the tests assert which alternative it holds before they look inside it.
 */
#include "bench/fp_eval/eval_options.h"

#include <gtest/gtest.h>

namespace fp_eval {
namespace {

TEST(EvalOptionsTest, AcceptsAFolderAndAThreadCount) {
  struct Case {
    std::vector<std::string> args;
    int threads;
    const char* dir;
  };
  // The option may stand before or after the folder, the thread count is 1 when not given, and a
  // lone dash counts as a folder.
  const Case cases[] = {
      {{"data"}, 1, "data"},
      {{"--threads", "4", "data"}, 4, "data"},
      {{"data", "--threads", "2"}, 2, "data"},
      {{"-"}, 1, "-"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseEvalOptions(c.args);
    // std::get throws on the wrong alternative, so this has to end the test first.
    ASSERT_TRUE(std::holds_alternative<EvalOptions>(parsed)) << c.dir;
    EXPECT_EQ(std::get<EvalOptions>(parsed).threads, c.threads);
    EXPECT_EQ(std::get<EvalOptions>(parsed).dir, c.dir);
  }
}

TEST(EvalOptionsTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    const char* reason_contains;
  };
  // Trailing characters spoil a number (3x), 0 is refused, and 99999999999 does not fit a 32-bit
  // int.
  const Case cases[] = {
      {{"--help"}, "unknown option --help"},
      {{"-h", "data"}, "unknown option -h"},
      {{}, "no folder"},
      {{"--threads", "2"}, "no folder"},
      {{"data", "--threads"}, "needs a number"},
      {{"--threads", "0", "data"}, "\"0\""},
      {{"--threads", "two", "data"}, "\"two\""},
      {{"--threads", "3x", "data"}, "\"3x\""},
      {{"--threads", "99999999999", "data"}, "\"99999999999\""},
      {{"a", "b"}, "one folder only"},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseEvalOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << c.reason_contains;
    EXPECT_NE(std::get<UsageError>(parsed).reason.find(c.reason_contains), std::string::npos)
        << std::get<UsageError>(parsed).reason;
  }
}

}  // namespace
}  // namespace fp_eval
