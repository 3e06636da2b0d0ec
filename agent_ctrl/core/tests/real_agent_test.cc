// The controller driving the stand-in agent as a real child process over
// loopback HTTP, on the system clock with short timings.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "agent_ctrl/core/agent_controller.h"
#include "agent_ctrl/core/curl_control_requester.h"
#include "agent_ctrl/core/process_agent_launcher.h"
#include "agent_ctrl/core/testing/fake_agent.h"

namespace agent_ctrl {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::LogRecorder;

// One line of the agent's event log as Events() parses it. The code is signed, since an exit may
// report -1.
struct Event {
  int pid;
  std::string event;
  int code;
};

// A port nobody listens on right now.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks bind for port 0, which lets the kernel choose a free port;
  // getsockname then reads back which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

AgentTimings ShortTimings() {
  AgentTimings t;
  t.first_start_delay = 20;
  t.device_change_delay = 20;
  t.retry_delay = 100;
  t.countdown_step = 10;
  t.watchdog_poll = 30;
  // Kept long beside the other values so that an agent which obeys the close can end by itself.
  // The test of an ignored close cuts it to 300.
  t.stop_wait = 3000;
  return t;
}

// Gives each test its own folder with server.ini and an event log. The working folder and the
// TEST_AGENT variables belong to the whole process and pass to the child, so SetUp clears the mode
// an earlier test may have left, and a test that wants a mode sets it before it starts the agent.
class RealAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "tavrin_agent.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    // The agent reads server.ini from its working folder, inherited from us.
    fs::current_path(dir_);
    settings_.http_port = std::to_string(FreePort());
    settings_.https_port = std::to_string(FreePort());
    // The agent gets these settings through the file and the controller gets the same object in
    // Make, so both use the same ports.
    ASSERT_TRUE(ServerIniFile(dir_ / "server.ini").Write(settings_));
    events_ = dir_ / "events";
    ::setenv("TEST_AGENT_EVENTS", events_.c_str(), 1);
    ::unsetenv("TEST_AGENT_MODE");
  }
  void TearDown() override {
    controller_.reset();
    // The process must leave the folder before it is deleted, or its working folder would no
    // longer exist for the next test.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // Replaces any earlier controller. The fixture owns it, so the returned reference ends with the
  // next Make or with TearDown.
  AgentController& Make(fs::path program = TEST_WEB_AGENT, AgentTimings timings = ShortTimings()) {
    controller_ = std::make_unique<AgentController>(launcher_, requester_, platform::SystemClock(),
                                                    log_.Sink(), program, settings_, timings);
    return *controller_;
  }

  // Reads the whole file anew on each call, because another process writes it meanwhile. A missing
  // file gives an empty list, and a line that does not match in full, such as one half written, is
  // skipped. Example: {"pid":41,"event":"exit","code":-1} becomes pid 41, event exit, code -1.
  std::vector<Event> Events() const {
    std::vector<Event> out;
    std::ifstream in(events_);
    static const std::regex kLine(R"re(\{"pid":(\d+),"event":"(\w+)","code":(-?\d+)\})re");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, kLine)) {
        out.push_back({std::stoi(m[1]), m[2], std::stoi(m[3])});
      }
    }
    return out;
  }
  int CountEvents(const std::string& name) const {
    int n = 0;
    for (const Event& e : Events()) n += e.event == name;
    return n;
  }
  void WaitEvents(const std::string& name, int n) {
    // At least n, not exactly n: an agent that is restarted may log further events between two
    // polls.
    ASSERT_TRUE(Eventually([&] { return CountEvents(name) >= n; })) << name;
  }

  fs::path dir_, old_cwd_, events_;
  ServerSettings settings_;
  ProcessAgentLauncher launcher_;
  CurlControlRequester requester_;
  LogRecorder log_;
  // Declared last, so it is destroyed before the launcher, requester and log it was built with.
  std::unique_ptr<AgentController> controller_;
};

// True once the agent accepts connections; a control request sent before
// that is lost (as it may be in the field, too).
bool AgentListens(const ServerSettings& s) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(s.http_port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TEST_F(RealAgentTest, StartsAndStopsTheAgentWhichExitsCleanly) {
  AgentController& c = Make();
  c.Begin();
  WaitEvents("start", 1);
  ASSERT_TRUE(Eventually([&] { return AgentListens(settings_); }));
  c.Shutdown();
  const std::vector<Event> events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].event, "close");
  EXPECT_EQ(events[2].event, "exit");
  EXPECT_EQ(events[2].code, 0);
  // Signal 0 sends nothing and only asks whether the pid exists. A child that ended but was not
  // waited for would still be found, so -1 also shows that it was reaped.
  EXPECT_EQ(::kill(events[0].pid, 0), -1) << "the agent must be gone and reaped";
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"Agent process closed successfully\n",
                                                    "Web-Agent Process started\n"}));
}

TEST_F(RealAgentTest, CrashedAgentIsStartedAgain) {
  ::setenv("TEST_AGENT_MODE", "exit-after:50", 1);
  AgentController& c = Make();
  c.Begin();
  WaitEvents("start", 2);
  c.Shutdown();
  std::set<int> pids;
  // Distinct pids show that a second process ran, not that one process logged its start twice.
  for (const Event& e : Events()) pids.insert(e.pid);
  EXPECT_GE(pids.size(), 2u);
  EXPECT_GE(log_.Count("\nProcess is not running... Starting again\n\n"), 1);
}

TEST_F(RealAgentTest, ResetReachesTheAgent) {
  AgentController& c = Make();
  c.StartAgent();
  ASSERT_TRUE(Eventually([&] { return AgentListens(settings_); }));
  c.ResetAgent();
  // Checked without polling: the agent must have logged the reset by the time ResetAgent returns.
  EXPECT_EQ(CountEvents("reset"), 1);
  EXPECT_EQ(log_.Count("Agent reset command committed.\n"), 1);
}

TEST_F(RealAgentTest, MissingProgramLogsErrorTwoAndRetries) {
  AgentController& c = Make(dir_ / "QuillonWebAgent");
  c.Begin();
  // The text says 5 seconds whatever the timing is; retry_delay is 100 here, so two retries come
  // soon.
  ASSERT_TRUE(Eventually([&] { return log_.Count("Retrying in 5 seconds\n") >= 2; }));
  c.Shutdown();
  EXPECT_GE(log_.Count("QuillonWebAgent.exe returns 0x 2\n"), 2);
  EXPECT_EQ(log_.Count("Web-Agent Process started\n"), 0);
}

TEST_F(RealAgentTest, AgentThatIgnoresCloseIsKilled) {
  ::setenv("TEST_AGENT_MODE", "ignore-close", 1);
  AgentTimings t = ShortTimings();
  // The agent logs the close but stays, so StopAgent has to wait this time out before it kills.
  t.stop_wait = 300;
  AgentController& c = Make(TEST_WEB_AGENT, t);
  c.SetKeepAlive(false);
  c.StartAgent();
  ASSERT_TRUE(Eventually([&] { return AgentListens(settings_); }));
  c.StopAgent();
  EXPECT_EQ(CountEvents("close"), 1);
  EXPECT_EQ(CountEvents("exit"), 0) << "killed, it never reached its own exit";
  EXPECT_EQ(::kill(Events()[0].pid, 0), -1);
  // Our kill reads as a clean end: nothing is reported.
  EXPECT_EQ(log_.Count("Error while closing agent : Another instance of agent was running...\n"),
            0);
}

TEST_F(RealAgentTest, ExitMinusOneReportsAnotherInstance) {
  ::setenv("TEST_AGENT_MODE", "exit-minus-one", 1);
  AgentController& c = Make();
  // With keep-alive on, the ended agent could be replaced by a new one before StopAgent looks at
  // its exit code.
  c.SetKeepAlive(false);
  c.StartAgent();
  WaitEvents("exit", 1);
  c.StopAgent();
  EXPECT_EQ(log_.Count("Error while closing agent : Another instance of agent was running...\n"),
            1);
}

}  // namespace
}  // namespace agent_ctrl
