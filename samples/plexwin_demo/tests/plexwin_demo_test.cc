// The demo's class registry: it registers the dialog server for the user who
// runs it, and another user of the machine can neither hand it a registry of
// their own nor lock it out.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRegisteredLine = "Registered EnrollUIServer for the current user in ";
// What the child says when it could not become the program.
constexpr char kNotStarted[] = "plexwin_demo_test: the program could not be started\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every file below `folder` with its content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<folder>";
  }
  return files;
}

struct DemoRun {
  std::string output;  // stdout and stderr up to the registration line or the end
  bool registered = false;
};

// Starts the demo with only the given environment (no registry setting), as
// `uid` when set, and reads what it says until it has registered the server
// or ended. A display that is not there gets it past its display check; the
// dialogs are never reached: it is ended once it has registered.
DemoRun RunDemo(const std::map<std::string, std::string>& environment,
                std::optional<uid_t> uid = std::nullopt, gid_t gid = 0) {
  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = PLEXWIN_DEMO_PROGRAM;
  char* argv[] = {program.data(), nullptr};

  int out[2];
  if (::pipe(out) != 0) return {"pipe failed", false};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (!uid || (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(*uid) == 0)) {
      ::execve(argv[0], argv, envp.data());
    }
    (void)!::write(STDOUT_FILENO, kNotStarted, sizeof kNotStarted - 1);
    ::_exit(127);
  }
  ::close(out[1]);
  DemoRun run;
  if (pid < 0) {
    ::close(out[0]);
    return {"fork failed", false};
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
    const size_t line = run.output.find(kRegisteredLine);
    if (line != std::string::npos && run.output.find('\n', line) != std::string::npos) {
      run.registered = true;
      break;
    }
  }
  ::close(out[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

std::map<std::string, std::string> EnvironmentOf(const fs::path& home, const fs::path& tmp) {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", home.string()},
          {"TMPDIR", tmp.string()},
          {"LANG", "C.UTF-8"},
          {"DISPLAY", ":9917"}};
}

fs::path UserHive(const fs::path& home) { return home / ".config/velmora-kit/com/user.reg"; }

// The registration lands in the user's own hive, and the run says so.
void ExpectRegisteredIn(const DemoRun& run, const fs::path& home) {
  EXPECT_TRUE(run.registered) << run.output;
  EXPECT_NE(run.output.find(kRegisteredLine + UserHive(home).string() + "\n"), std::string::npos)
      << run.output;
  EXPECT_NE(ReadFile(UserHive(home)).find("libplexwin.so"), std::string::npos)
      << "no server registered in " << UserHive(home);
}

// A folder made beforehand under the temporary folder, at the name a shared
// registry would have, holding another user's registration of the server.
TEST(PlexwinDemoRegistryTest, AFolderPlantedInTheTemporaryFolderIsNotUsed) {
  platform::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const fs::path tmp = folder / "tmp";
  const fs::path home = folder / "home";
  const fs::path planted = tmp / "plexwin-demo-registry";
  fs::create_directories(planted);
  fs::create_directories(home);
  // The hive's own form: key, value name, data; backslashes doubled.
  const std::string foreign =
      "CLSID\\\\{EB7F4A8B-19E2-4978-8E69-9EFC7564AA38}\\\\InprocServer32\t\t" +
      (folder / "other-user/libplexwin.so").string() + "\n";
  WriteFile(planted / "user.reg", foreign);
  WriteFile(planted / "machine.reg", foreign);
  const auto before = Snapshot(tmp);

  const DemoRun run = RunDemo(EnvironmentOf(home, tmp));
  ExpectRegisteredIn(run, home);
  EXPECT_EQ(Snapshot(tmp), before) << "the demo used the folder it found:\n" << run.output;
}

// One user runs the demo, then another on the same machine with the same
// temporary folder: each registers in their own hive, and the second is not
// refused because of what the first left behind.
TEST(PlexwinDemoRegistryTest, TwoUsersOneAfterTheOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting the demo as a second user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t other_uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t other_gid = nobody != nullptr ? nobody->pw_gid : 65534;
  platform::TempFolder folder;
  ASSERT_TRUE(folder.made());
  // The second user must reach the folders below, and the shared temporary
  // folder is writable by all, as /tmp is.
  fs::permissions(folder.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path tmp = folder / "tmp";
  const fs::path first_home = folder / "first";
  const fs::path second_home = folder / "second";
  for (const fs::path& made : {tmp, first_home, second_home}) fs::create_directories(made);
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(::chown(second_home.c_str(), other_uid, other_gid), 0);

  const DemoRun first = RunDemo(EnvironmentOf(first_home, tmp));
  ExpectRegisteredIn(first, first_home);
  const DemoRun second = RunDemo(EnvironmentOf(second_home, tmp), other_uid, other_gid);
  if (second.output == kNotStarted) {
    GTEST_SKIP() << "the second user cannot start " << PLEXWIN_DEMO_PROGRAM
                 << " (a build folder closed to other users)";
  }
  ExpectRegisteredIn(second, second_home);
  EXPECT_TRUE(fs::is_empty(tmp)) << "the demo left something in the shared temporary folder";
}

}  // namespace
