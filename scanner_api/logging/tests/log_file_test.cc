// The log file of modes 2-7 lies in the working folder, a place other users
// may share. What is found there under its name is written only when it is
// a regular file of ours: a link is not followed (the entries would go into
// whatever file it names), a named pipe is never waited on (the parameter
// call would hang), another user's file is left alone. The mode's other
// targets still log, and the reason the file is not written is said once.
//
// Each run of the kit's logging happens in a child process of its own: a
// hang there shows as a failure here instead of holding the test, and the
// log configuration a run sets stays in its child.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/logging.h"
#include "platform/testing/forked_run.h"
#include "scanner_api/logging/log_configuration.h"
#include "scanner_api/logging/tests/scratch_folder.h"

namespace scanner_api {
namespace {

using testing::ScratchWorkingFolder;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;
constexpr const char* kPrivateText = "private lines of the victim\n";

std::string TextOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// In the child: the mode, then two entries, as a program using the scanner
// API would.
void LogTwoEntries(int mode, const char* file_name) {
  if (file_name != nullptr && SetLogFileName(file_name) != 0) ::_exit(3);
  if (ApplyLogMode(mode) != 0) ::_exit(4);
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kInfo, "QVS_Init() successful");
  KIT_LOG(platform::Logger::kBusiness, platform::LogLevel::kError, "QVS_Capture() QVS_ERROR");
}

// What a user planted at the log file's name, and the victim file a link
// there points at (outside the shared folder).
enum class Plant { kLinkToVictim, kNamedPipe, kOtherUsersFile };

void PlantAt(const std::filesystem::path& name, Plant plant, const std::filesystem::path& victim) {
  switch (plant) {
    case Plant::kLinkToVictim:
      std::filesystem::create_symlink(victim, name);
      break;
    case Plant::kNamedPipe:
      if (::mkfifo(name.c_str(), 0666) != 0) std::perror("mkfifo");
      ::chmod(name.c_str(), 0666);
      break;
    case Plant::kOtherUsersFile:
      std::ofstream(name) << kPrivateText;
      ::chmod(name.c_str(), 0666);
      break;
  }
}

class LogFileInSharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(victim_) << kPrivateText;
    ::chmod(victim_.c_str(), 0600);
  }

  ScratchWorkingFolder victim_folder_;
  const std::filesystem::path victim_ = victim_folder_.path() / "private.txt";
  ScratchWorkingFolder shared_;  // the working folder of each run
};

// Planted under the default name or the one parameter 404 sets: nothing
// reaches the planted thing or what it names, the call returns, the entries
// reach standard output and the reason is given once.
TEST_F(LogFileInSharedFolderTest, WhatIsPlantedAtTheNameIsNotWrittenThrough) {
  struct Row {
    const char* why;
    Plant plant;
    const char* file_name;  // null: the default name
    const char* refusal;
  };
  const Row rows[] = {
      {"a link to a private file", Plant::kLinkToVictim, nullptr, "a link"},
      {"a link under the set name", Plant::kLinkToVictim, "scanner.log", "a link"},
      {"a named pipe", Plant::kNamedPipe, nullptr, "not a regular file"},
      {"a named pipe under the set name", Plant::kNamedPipe, "scanner.log", "not a regular file"},
      {"another user's file", Plant::kOtherUsersFile, nullptr, "another user's file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string name = row.file_name ? row.file_name : kDefaultLogFileName;
    std::filesystem::remove(name);
    PlantAt(name, row.plant, victim_);
    if (row.plant == Plant::kOtherUsersFile) {
      if (::geteuid() != 0) {
        std::printf("[ skipped row ] %s: giving a file away needs root\n", row.why);
        continue;
      }
      ASSERT_EQ(::chown(name.c_str(), kOtherUser, kOtherGroup), 0);
    }

    const platform::ForkedRun run = platform::RunForked([&] { LogTwoEntries(3, row.file_name); });

    ASSERT_TRUE(run.ended) << "the log mode waited on " << name;
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    EXPECT_EQ(TextOf(victim_), kPrivateText) << "written through the link";
    if (row.plant == Plant::kOtherUsersFile) {
      EXPECT_EQ(TextOf(name), kPrivateText) << "another user's file was written";
    }
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Init() successful"), 1u) << run.standard_output;
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Capture() QVS_ERROR"), 1u);
    EXPECT_EQ(CountOf(run.standard_output, "log file " + name + " not written: " + row.refusal), 1u)
        << run.standard_output;
  }
}

// Mode 2 writes the file alone: with the file refused there is no other
// target, and the reason goes to the debugger output (standard error).
TEST_F(LogFileInSharedFolderTest, ModeWithTheFileAloneSaysWhyOnTheDebuggerOutput) {
  PlantAt(kDefaultLogFileName, Plant::kNamedPipe, victim_);
  const platform::ForkedRun run = platform::RunForked([] { LogTwoEntries(2, nullptr); });
  ASSERT_TRUE(run.ended) << "the log mode waited on the named pipe";
  EXPECT_EQ(run.standard_output.find("QVS_Init()"), std::string::npos);
  EXPECT_EQ(CountOf(run.standard_error, "log file myeasylog.log not written: not a regular file"),
            1u)
      << run.standard_error;
}

// A file of ours at the name is the log: appended to, never truncated.
TEST_F(LogFileInSharedFolderTest, OurOwnFileIsAppendedTo) {
  std::ofstream(kDefaultLogFileName) << "earlier entry\n";
  const platform::ForkedRun run = platform::RunForked([] { LogTwoEntries(2, nullptr); });
  ASSERT_TRUE(run.ended);
  const std::string log = TextOf(kDefaultLogFileName);
  EXPECT_EQ(log.rfind("earlier entry\n", 0), 0u) << log;
  EXPECT_EQ(CountOf(log, "QVS_Init() successful"), 1u) << log;
  EXPECT_EQ(CountOf(log, "QVS_Capture() QVS_ERROR"), 1u) << log;
  EXPECT_EQ(run.standard_error.find("not written"), std::string::npos) << run.standard_error;
}

// A second user, in a child running as that user, plants each thing in a
// folder both may write to; the kit, run by the first user, writes through
// none of them.
TEST_F(LogFileInSharedFolderTest, ASecondUsersPlantsAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  ::chmod(shared_.path().c_str(), 0777);  // writable by all, without the sticky bit
  for (const Plant plant : {Plant::kLinkToVictim, Plant::kNamedPipe, Plant::kOtherUsersFile}) {
    SCOPED_TRACE(static_cast<int>(plant));
    std::filesystem::remove(kDefaultLogFileName);
    const platform::ForkedRun planted = platform::RunForked([&] {
      if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(5);
      PlantAt(kDefaultLogFileName, plant, victim_);
    });
    ASSERT_EQ(planted.exit_code, 0) << planted.standard_error;
    struct stat info {};
    ASSERT_EQ(::lstat(kDefaultLogFileName, &info), 0) << "nothing planted";
    ASSERT_EQ(info.st_uid, kOtherUser);

    const platform::ForkedRun run = platform::RunForked([] { LogTwoEntries(7, nullptr); });

    ASSERT_TRUE(run.ended) << "the log mode waited on the second user's pipe";
    EXPECT_EQ(TextOf(victim_), kPrivateText);
    if (plant == Plant::kOtherUsersFile) EXPECT_EQ(TextOf(kDefaultLogFileName), kPrivateText);
    EXPECT_EQ(CountOf(run.standard_output, "QVS_Init() successful"), 1u) << run.standard_output;
    EXPECT_EQ(CountOf(run.standard_output, "log file myeasylog.log not written"), 1u)
        << run.standard_output;
  }
}

}  // namespace
}  // namespace scanner_api
