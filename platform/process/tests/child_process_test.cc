/*
 * Runs real child processes and checks how their ends, failed launches and waits are reported.
 * Most tests go through Start, which launches a helper program with a mode word (exit, sleep or
 * report); the launch-failure tests call Launch directly. A child that ends by itself is awaited
 * on the real clock before its code is read, since the code is kStillActive until then. A sleeping
 * child must be terminated by its test, because dropping the object leaves it running.
 */
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_folder.h"

namespace platform::process {
namespace {

namespace fs = std::filesystem;

// The build must define this macro as an absolute path: Launch refuses a relative one with ENOENT.
const fs::path kChild = PROCESS_TEST_CHILD;

// Generous: these children end at once; the bound only keeps a broken test
// from hanging.
constexpr uint32_t kEndsSoonMs = 10'000;

// Puts the helper's path in as args[0], so the caller's words land in argv[1] and argv[2], where
// the helper looks. A failed launch is recorded without ending the test, and the returned object
// then holds nothing.
ChildProcess Start(std::vector<std::string> args) {
  args.insert(args.begin(), kChild.string());
  ChildProcess child;
  EXPECT_EQ(ChildProcess::Launch(kChild, args, child), 0);
  return child;
}

TEST(ChildProcessTest, ExitCodesReadAsTheAgentControlExpects) {
  struct Case {
    const char* reason;
    const char* code;
    uint32_t expected;
  };
  const Case cases[] = {
      {"clean exit", "0", 0},
      {"plain code", "7", 7},
      {"exit(-1), another instance, arrives as 255", "-1", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ChildProcess child = Start({"exit", c.code});
    ASSERT_TRUE(child.Held());
    ASSERT_TRUE(child.Wait(SystemClock(), kEndsSoonMs));
    EXPECT_EQ(child.ExitCode(), c.expected);
    EXPECT_EQ(child.ExitCode(), c.expected) << "the cached status must read the same again";
  }
}

TEST(ChildProcessTest, LaunchFailuresReturnTheErrnoAndHoldNothing) {
  const TempFolder folder("child_process_launch_");
  ASSERT_TRUE(folder.made());
  const fs::path& dir = folder.path();
  const fs::path not_executable = dir / "plain";
  // The temporary stream closes at the end of this statement. A file created this way gets no
  // execute bit, so even root is refused with EACCES.
  std::ofstream(not_executable) << "not a program\n";
  struct Case {
    const char* reason;
    fs::path program;
    int expected;
  };
  const Case cases[] = {
      {"missing file", dir / "no_such_program_here", ENOENT},
      {"bare name is not looked up in PATH", "sh", ENOENT},
      {"a file without execute permission", not_executable, EACCES},
      {"a folder", dir, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ChildProcess child;
    EXPECT_EQ(ChildProcess::Launch(c.program, {}, child), c.expected);
    EXPECT_FALSE(child.Held());
    EXPECT_EQ(child.ExitCode(), std::nullopt);
  }
}

// A program named without a full path is never looked for in the working
// folder, even when a program of that name sits there: the caller's folder
// was unknown, and whatever lies in the working folder must not run.
TEST(ChildProcessTest, RelativeOrEmptyNamesAreNotStartedFromTheWorkingFolder) {
  const TempFolder folder("process_cwd_");
  ASSERT_TRUE(folder.made());
  const fs::path& dir = folder.path();
  // The copy keeps the execute permission, so ENOENT below can only come from refusing the name.
  fs::copy_file(kChild, dir / "agent_here", fs::copy_options::overwrite_existing);
  const fs::path old_cwd = fs::current_path();
  // The working folder belongs to the whole process. The loop uses EXPECT, not ASSERT, so a
  // failure still reaches the line that restores it.
  fs::current_path(dir);
  for (const fs::path& program : {fs::path("agent_here"), fs::path("./agent_here"), fs::path()}) {
    SCOPED_TRACE(program.string());
    ChildProcess child;
    EXPECT_EQ(ChildProcess::Launch(program, {"agent_here", "exit", "0"}, child), ENOENT);
    EXPECT_FALSE(child.Held());
    if (child.Held()) child.Terminate();
  }
  fs::current_path(old_cwd);
  EXPECT_TRUE(ProgramBesideOurs("agent").is_absolute());
  EXPECT_EQ(ProgramBesideOurs("agent").filename(), "agent");
}

TEST(ChildProcessTest, RunningChildReadsStillActiveUntilTerminated) {
  ChildProcess child = Start({"sleep", "60000"});
  EXPECT_EQ(child.ExitCode(), kStillActive);
  child.Terminate();
  EXPECT_EQ(child.ExitCode(), 0u) << "our own kill reads as a clean end";
  child.Terminate();  // already reaped: must not signal the (maybe reused) pid
  EXPECT_EQ(child.ExitCode(), 0u);
}

TEST(ChildProcessTest, TerminateKeepsTheCodeOfAChildThatEndedByItself) {
  ChildProcess child = Start({"exit", "-1"});
  ASSERT_TRUE(child.Wait(SystemClock(), kEndsSoonMs));
  // Wait has already reaped the child; a 0 below would mean Terminate had replaced the child's own
  // code.
  child.Terminate();
  EXPECT_EQ(child.ExitCode(), 255u);
}

TEST(ChildProcessTest, WaitTimesOutOnTheInjectedClock) {
  FakeClock clock;
  ChildProcess child = Start({"sleep", "60000"});
  EXPECT_FALSE(child.Wait(clock, 20'000));
  // SleptMs counts only SleepMs calls, so this also shows that Wait polls by sleeping on the given
  // clock. The 20 s pass in fake time while the child sleeps 60 s of real time.
  EXPECT_GE(clock.SleptMs(), 20'000u);
  EXPECT_EQ(child.ExitCode(), kStillActive);
  child.Terminate();
}

TEST(ChildProcessTest, ChildInheritsOnlyStdioAndReadsNothingFromStdin) {
  const TempFolder folder("child_process_report_");
  ASSERT_TRUE(folder.made());
  const fs::path report = folder / "report";
  // A descriptor the parent left inheritable (as a display connection
  // might be) must not reach the child.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ChildProcess child = Start({"report", report.string()});
  ASSERT_TRUE(child.Wait(SystemClock(), kEndsSoonMs));
  EXPECT_EQ(child.ExitCode(), 0u);
  std::stringstream text;
  text << std::ifstream(report).rdbuf();
  // The pipe's ends would show as extra numbers after 2. "stdin 0" is the result of read:
  // /dev/null gives end of file at once, while a closed stdin would give -1.
  EXPECT_EQ(text.str(), "fds 0 1 2\nstdin 0\n");
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(ChildProcessTest, EmptyObjectAndReleaseHoldNothing) {
  ChildProcess none;
  EXPECT_EQ(none.ExitCode(), std::nullopt);
  EXPECT_TRUE(none.Wait(SystemClock(), 0));
  none.Terminate();

  ChildProcess child = Start({"exit", "3"});
  ASSERT_TRUE(child.Wait(SystemClock(), kEndsSoonMs));
  ChildProcess moved = std::move(child);
  // The source must give up the pid when moved from, or two objects would own one child.
  EXPECT_FALSE(child.Held());
  EXPECT_EQ(moved.ExitCode(), 3u);
  moved.Release();
  EXPECT_FALSE(moved.Held());
  EXPECT_EQ(moved.ExitCode(), std::nullopt);
}

TEST(ChildProcessTest, OwnProgramFolderIsWhereThisTestLives) {
  // Both sides are made canonical because the build path may contain symbolic links. The helper
  // must be built into the same folder as this test.
  EXPECT_EQ(fs::canonical(OwnProgramFolder()), fs::canonical(kChild.parent_path()));
}

}  // namespace
}  // namespace platform::process
