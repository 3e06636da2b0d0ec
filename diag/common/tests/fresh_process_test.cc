// Behaviour that depends on being the first use in a process. Each test here
// runs in a process of its own (one ctest entry per test).
#include <gtest/gtest.h>

#include <regex>

#include "diag/common/is_param.h"
#include "diag/common/tests/temp_folder.h"
#include "diag/common/trace_log.h"

namespace diag {
namespace {

TEST(FreshProcessTest, FirstUnnamedParametersAreNumberedOneAndThree) {
  CISParamT<int> first;
  CISParamT<int> second;
  EXPECT_EQ(first.name, "@ISP_NONAME_00001");
  EXPECT_EQ(second.name, "@ISP_NONAME_00003");
}

TEST(FreshProcessTest, FirstTextOfEachWriterGetsAHeader) {
  testing::TempFolder folder;
  SetLogFolder(folder.Path());
  WriteSdkLog("plain");
  WriteSdkLogAndDebug("debug");
  SetLogFolder("");
  const std::string log = testing::ReadWholeFile(folder.Path() + "/is_sdk.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[[^\]]+\( *\d+\.\d{3}\)\] plain)"
                                               R"(\[[^\]]+\( *\d+\.\d{3}\)\] debug)")))
      << log;
}

}  // namespace
}  // namespace diag
