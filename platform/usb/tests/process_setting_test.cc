// The documented process setting, read by a real child process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the probe with KIT_USB_HOST set to `value` (unset for null) and
// returns its output.
std::string RunProbe(const char* value) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("KIT_USB_HOST=", 0) != 0) env_text.emplace_back(*e);
  }
  if (value != nullptr) env_text.push_back(std::string("KIT_USB_HOST=") + value);
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char probe[] = USB_HOST_PROBE;
  char* argv[] = {probe, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, probe, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  std::array<char, 256> buf;
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf.data(), buf.size())) > 0) out.append(buf.data(), n);
  close(fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  return out;
}

TEST(ProcessSettingTest, EnvironmentVariableSelectsTheHostOfAProcess) {
  struct Case {
    const char* value;
    const char* expected;
    const char* reason;
  } cases[] = {
      {nullptr, "libusb 0\n", "unset: real hardware"},
      {"libusb", "libusb 0\n", "explicit libusb"},
      {"simulated", "simulated 0\n", "an empty simulated bus for the demo to fill"},
      {"usb-sim", "libusb 0\n", "an unknown value falls back to hardware"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunProbe(c.value), c.expected) << c.reason;
}

}  // namespace
