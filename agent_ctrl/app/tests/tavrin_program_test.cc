// The installed program: tavrin and the agent copied into a folder with a
// server.ini, started as the desktop entry starts it (from that folder).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_ctrl/core/server_ini_file.h"
#include "agent_ctrl/core/testing/fake_agent.h"
#include "platform/process/child_process.h"

namespace {

namespace fs = std::filesystem;
using agent_ctrl::testing::Eventually;

// Binding with the port left at 0 lets the kernel pick an unused loopback port, which getsockname
// then reads back. The socket is closed so that the agent can bind the number itself.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class TavrinProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavrin_program.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Tavrin looks for the agent beside its own file, so both copies go into the same folder.
    fs::copy_file(TAVRIN_PROGRAM, dir_ / "tavrin");
    fs::copy_file(TEST_WEB_AGENT, dir_ / "QuillonWebAgent");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    ::setenv("TEST_AGENT_EVENTS", (dir_ / "events").c_str(), 1);
    ::setenv("KIT_USB_HOST", "simulated", 1);
    // One test unsets these in this process, and TearDown puts them back for the next. A variable
    // that was not set is not recorded and stays unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
      if (const char* value = std::getenv(name)) saved_env_.emplace_back(name, value);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
    // Leave the folder before deleting it: the next SetUp asks for the current path, which fails
    // in a removed folder.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  // Gives an empty string while the file does not exist yet, so it can be polled before the
  // agent's first record.
  std::string Events() const {
    std::stringstream s;
    s << std::ifstream(dir_ / "events").rdbuf();
    return s.str();
  }

  fs::path dir_, old_cwd_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

TEST_F(TavrinProgramTest, WithoutADisplayItStartsNothing) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  platform::process::ChildProcess tavrin;
  ASSERT_EQ(platform::process::ChildProcess::Launch(dir_ / "tavrin", {}, tavrin), 0);
  ASSERT_TRUE(tavrin.Wait(platform::SystemClock(), 10'000));
  EXPECT_EQ(tavrin.ExitCode(), 1u);
  // The agent writes its start to this file, so a missing file shows that none ran.
  EXPECT_FALSE(fs::exists(dir_ / "events")) << "no agent may be started";
}

TEST_F(TavrinProgramTest, OnADisplayItRunsTheAgentAndClosesItOnQuit) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: run under xvfb-run";
  agent_ctrl::ServerSettings settings;
  // With https chosen, the close on quit must still reach the agent over plain HTTP on the http
  // port, as SendControl does.
  settings.type = "https";
  settings.use_https = true;
  settings.http_port = std::to_string(FreePort());
  settings.https_port = std::to_string(FreePort());
  ASSERT_TRUE(agent_ctrl::ServerIniFile(dir_ / "server.ini").Write(settings));

  platform::process::ChildProcess tavrin;
  ASSERT_EQ(platform::process::ChildProcess::Launch(dir_ / "tavrin", {"tavrin"}, tavrin), 0);
  // The agent records its start; the http port (not the https one) is the
  // one the agent read and serves on.
  ASSERT_TRUE(Eventually([&] { return Events().find("\"start\"") != std::string::npos; },
                         std::chrono::seconds(30)));
  // Relies on the pid being the first value in the file: from "pid":4321,"event" the text after
  // the first colon is 4321 and more, and stoi stops at the comma.
  const int agent_pid = std::stoi(Events().substr(Events().find(':') + 1));
  // Tavrin is the agent's parent.
  std::ifstream stat("/proc/" + std::to_string(agent_pid) + "/stat");
  std::string pid, name, state;
  int parent_pid = 0;
  // The fourth field of the stat line is the parent's pid. Splitting at spaces works because the
  // program name has none.
  stat >> pid >> name >> state >> parent_pid;
  EXPECT_EQ(parent_pid, tavrin.Pid());
  // No tray under Xvfb: the dialog is not hidden, the program keeps running.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  // The wait above outlasts the 2.5 s after which the dialog would hide if it had a tray.
  EXPECT_EQ(tavrin.ExitCode(), platform::process::kStillActive);

  ::kill(tavrin.Pid(), SIGTERM);  // quits as the menu's Exit does
  // The signal only sets a flag that a timer polls every 200 ms; the agent's stop then runs on a
  // worker, so the limit is wide.
  ASSERT_TRUE(tavrin.Wait(platform::SystemClock(), 30'000));
  EXPECT_EQ(tavrin.ExitCode(), 0u);
  const std::string events = Events();
  EXPECT_NE(events.find("\"close\""), std::string::npos) << events;
  // Code 0 means the agent ended by itself after the close request and did not have to be
  // terminated.
  EXPECT_NE(events.find("\"event\":\"exit\",\"code\":0"), std::string::npos) << events;
}

}  // namespace
