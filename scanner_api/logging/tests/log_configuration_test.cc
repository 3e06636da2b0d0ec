/*
 * Drives the process-wide log configuration through its public calls and judges each mode by its
 * effects: flags read back from the logging library, entries found in a log file, and captured
 * standard output and standard error. Mode, file name and verbose level outlive a test, so the
 * tests that change the mode end in mode 0, and those that set another file name put the default
 * back. The first test needs a process in which no mode has been set yet. Tests whose modes write
 * a file run in a scratch working folder, because the log names used here are relative.
 */
#include "scanner_api/logging/log_configuration.h"

#include <easylogging++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/logging.h"
#include "scanner_api/logging/tests/scratch_folder.h"

namespace scanner_api {
namespace {

using testing::ScratchWorkingFolder;

// The field order matters: the mode table below fills this struct by position, as enabled, file,
// standard output, verbose level.
struct Observed {
  bool enabled, to_file, to_standard_output;
  int verbose_level;
};

// A file that is missing or cannot be opened reads as an empty string, so a search for an entry in
// it finds nothing instead of raising an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The library never writes a file itself (the kit's own sink does): whether
// the file is a target shows by an entry reaching the default log file.
bool EntryReachesTheLogFile() {
  // The log file is appended to, so each probe needs a text of its own, or an entry left by an
  // earlier mode would count as a hit. Numbers only grow: "entry 1" is looked for before "entry
  // 10", which contains it, is written.
  static int probes = 0;
  // The capture keeps the probe off the test's output. Google Test allows one standard output
  // capture at a time, so this must not run while a caller holds one.
  const std::string marker = "QVS_Probe() entry " + std::to_string(++probes);
  ::testing::internal::CaptureStdout();
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kInfo, marker);
  (void)::testing::internal::GetCapturedStdout();
  // Only the default name is looked at; under any other file name the answer would be false even
  // when the entry was written.
  return ReadFile(kDefaultLogFileName).find(marker) != std::string::npos;
}

// Observing is not passive: it logs one entry at info level, which lands in the log file when the
// mode has one.
Observed ObserveBusinessLogger() {
  el::Logger* logger = el::Loggers::getLogger(platform::LoggerId(platform::Logger::kBusiness));
  el::base::TypedConfigurations* c = logger->typedConfigurations();
  return {c->enabled(el::Level::Info), EntryReachesTheLogFile(),
          c->toStandardOutput(el::Level::Error), el::Loggers::verboseLevel()};
}

// The start configuration is applied once for each process, so this must run before any test that
// sets a mode; after one that ended in mode 0 the logger would show as disabled.
TEST(LogConfiguration, StartStateLogsToStandardOutputWithoutDumps) {
  ScratchWorkingFolder folder;
  EnsureScannerLogStarted();
  const Observed o = ObserveBusinessLogger();
  EXPECT_TRUE(o.enabled);
  EXPECT_FALSE(o.to_file);
  EXPECT_TRUE(o.to_standard_output);
  EXPECT_EQ(o.verbose_level, 0);
  EXPECT_FALSE(ImageDumpsEnabled());
}

TEST(LogConfiguration, EveryModeConfiguresItsRow) {
  ScratchWorkingFolder folder;  // modes with a file write myeasylog.log here
  struct Case {
    int mode;
    Observed want;
    bool dumps;
  } cases[] = {
      {0, {false, false, false, 0}, false}, {1, {true, false, true, 0}, false},
      {2, {true, true, false, 0}, false},   {3, {true, true, true, 0}, false},
      {4, {true, true, true, 1}, false},    {5, {true, true, true, 2}, false},
      {6, {true, true, true, 3}, false},    {7, {true, true, true, 3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(ApplyLogMode(c.mode), 0);
    const Observed o = ObserveBusinessLogger();
    EXPECT_EQ(o.enabled, c.want.enabled);
    EXPECT_EQ(o.to_file, c.want.to_file);
    EXPECT_EQ(o.to_standard_output, c.want.to_standard_output);
    EXPECT_EQ(o.verbose_level, c.want.verbose_level);
    EXPECT_EQ(ImageDumpsEnabled(), c.dumps);
    // Dereferencing without a check holds because the table's modes are all within 0..7, where a
    // row exists.
    EXPECT_EQ(LogModeRowFor(c.mode)->image_dumps, c.dumps);
  }
  ASSERT_EQ(ApplyLogMode(0), 0);
}

TEST(LogConfiguration, ModesOutsideTheTableTurnDumpsOffAndNothingElse) {
  ScratchWorkingFolder folder;  // mode 7 writes myeasylog.log here
  for (int bad : {8, -1, 1000}) {
    SCOPED_TRACE(bad);
    // Set afresh for each value, since the previous bad mode has already switched the dumps off.
    ASSERT_EQ(ApplyLogMode(7), 0);
    ASSERT_TRUE(ImageDumpsEnabled());
    EXPECT_EQ(ApplyLogMode(bad), -1);
    EXPECT_FALSE(ImageDumpsEnabled());
    // Mode 7's row has level 3 and mode 0's has 0, so a 3 here shows that the refused mode did not
    // reconfigure the loggers.
    EXPECT_EQ(ObserveBusinessLogger().verbose_level, 3) << "mode 7's other settings stay";
    EXPECT_FALSE(LogModeRowFor(bad).has_value());
  }
  // A missing value (null pointer) does the same.
  ASSERT_EQ(ApplyLogMode(7), 0);
  SwitchImageDumpsOff();
  EXPECT_FALSE(ImageDumpsEnabled());
  EXPECT_EQ(ObserveBusinessLogger().verbose_level, 3);
  ASSERT_EQ(ApplyLogMode(0), 0);
}

TEST(LogConfiguration, ModeZeroSilencesModeOneWritesStandardOutputOnly) {
  ScratchWorkingFolder folder;
  ASSERT_EQ(SetLogFileName("kit.log"), 0);

  ASSERT_EQ(ApplyLogMode(0), 0);
  ::testing::internal::CaptureStdout();
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kError, "QVS_Test() silenced");
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("silenced"), std::string::npos);

  ASSERT_EQ(ApplyLogMode(1), 0);
  ::testing::internal::CaptureStdout();
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kInfo, "QVS_Test() successful");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("QVS_Test() successful"),
            std::string::npos);
  // The name was set before mode 0, yet neither that call nor modes 0 and 1 created the file.
  EXPECT_FALSE(std::filesystem::exists("kit.log"));

  ASSERT_EQ(ApplyLogMode(2), 0);
  ::testing::internal::CaptureStdout();
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kInfo, "QVS_File() successful");
  EXPECT_EQ(::testing::internal::GetCapturedStdout().find("QVS_File()"), std::string::npos);
  // Entries may still sit in the library's stream buffer, so they are flushed before the file is
  // read.
  el::Loggers::flushAll();
  EXPECT_NE(ReadFile("kit.log").find("QVS_File() successful"), std::string::npos);

  ASSERT_EQ(ApplyLogMode(0), 0);
  ASSERT_EQ(SetLogFileName(kDefaultLogFileName), 0);
}

// No scratch folder is needed: modes 0 and 1 write no log file.
TEST(LogConfiguration, ModeZeroQuietsTheDevicesTraceLinesAndKeepsAHostsSink) {
  ASSERT_EQ(ApplyLogMode(0), 0);
  ::testing::internal::CaptureStderr();
  platform::DebugPrintf("", "Image - size(%d)\n", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ASSERT_EQ(ApplyLogMode(1), 0);
  ::testing::internal::CaptureStderr();
  platform::DebugPrintf("", "Image - size(%d)", 2);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("size(2)"), std::string::npos);

  std::vector<std::string> lines;
  {
    // Both mode changes happen while the sink is installed. The line sent in mode 0 must still
    // reach it, and the exact comparison after the block also shows that switching modes sends it
    // nothing.
    platform::ScopedDebugSink sink([&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(ApplyLogMode(0), 0);
    platform::DebugPrintf("", "kept %d", 3);
    ASSERT_EQ(ApplyLogMode(1), 0);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"kept 3"});
  ASSERT_EQ(ApplyLogMode(0), 0);
}

TEST(LogConfiguration, VerboseEntriesFollowTheModesLevel) {
  ScratchWorkingFolder folder;  // modes 4 and 6 write myeasylog.log here
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(ApplyLogMode(4), 0);  // verbose level 1
  // Level 2 is above mode 4's limit of 1, so this entry is dropped; the level 3 entry below equals
  // mode 6's limit and passes.
  platform::LogVerbose(platform::Logger::kBusiness, 2, "QVS_GetScannerHandle() successful");
  ASSERT_EQ(ApplyLogMode(6), 0);  // verbose level 3
  platform::LogVerbose(platform::Logger::kBusiness, 3, "QVS_IsCapturing() successful(1)");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("QVS_GetScannerHandle()"), std::string::npos);
  EXPECT_NE(out.find("QVS_IsCapturing() successful(1)"), std::string::npos);
  ASSERT_EQ(ApplyLogMode(0), 0);
}

TEST(LogConfiguration, FileNameIsKeptAcrossModes) {
  ScratchWorkingFolder folder;
  EXPECT_EQ(SetLogFileName(nullptr), -1);
  ASSERT_EQ(SetLogFileName("first.log"), 0);
  ASSERT_EQ(ApplyLogMode(2), 0);
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kInfo, "QVS_One() successful");
  // The name changes while mode 2 is still writing first.log; entries after the next mode call
  // must go to second.log and no longer to first.log.
  ASSERT_EQ(SetLogFileName("second.log"), 0);
  ASSERT_EQ(ApplyLogMode(3), 0);
  ::testing::internal::CaptureStdout();
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kInfo, "QVS_Two() successful");
  ::testing::internal::GetCapturedStdout();
  el::Loggers::flushAll();
  EXPECT_NE(ReadFile("first.log").find("QVS_One()"), std::string::npos);
  EXPECT_NE(ReadFile("second.log").find("QVS_Two()"), std::string::npos);
  EXPECT_EQ(ReadFile("first.log").find("QVS_Two()"), std::string::npos);
  ASSERT_EQ(ApplyLogMode(0), 0);
  ASSERT_EQ(SetLogFileName(kDefaultLogFileName), 0);
}

}  // namespace
}  // namespace scanner_api
