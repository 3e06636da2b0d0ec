/*
 * Checks how the agent controller starts, stops, watches and restarts an agent, and how it applies
 * saved settings, using a fake launcher, requester and log. A test calls the controller, may end
 * or configure the agent through its shared fake state, and reads the outcome from the log texts,
 * the URLs, the launch count and the time slept. Since starts can run on the controller's own
 * threads, tests wait for a log line or a launch count, or drain the worker, before they compare
 * exact lists.
 */
#include "agent_ctrl/core/agent_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent_ctrl/core/testing/fake_agent.h"
#include "platform/testing/fake_clock.h"

namespace agent_ctrl {
namespace {

using testing::Eventually;
using testing::FakeAgentLauncher;
using testing::FakeRequester;
using testing::LogRecorder;
using Lines = std::vector<std::string>;

const char kClosed[] = "Agent process closed successfully\n";
const char kStarted[] = "Web-Agent Process started\n";
// ENOENT is 2 on Linux. The blank after "0x" matters, because the log comparisons match whole
// strings.
const char kEnoent[] = "QuillonWebAgent.exe returns 0x 2\n";
const char kRetrying[] = "Retrying in 5 seconds\n";
const char kAnother[] = "Error while closing agent : Another instance of agent was running...\n";
const char kStartingAgain[] = "\nProcess is not running... Starting again\n\n";
const char kClickRestart[] = "\nProcess is not running... Click Restart to run again\n\n";
const char kHardware[] = "Hardware configuration changed ... Reconnecting...\n";

// Supplies the fakes and one controller wired to them. The controller keeps using the launcher,
// requester, clock and log sink, so it is declared last and therefore destroyed first, while they
// still exist.
class AgentControllerTest : public ::testing::Test {
 protected:
  explicit AgentControllerTest(ServerSettings settings = {}) : settings_(std::move(settings)) {}

  AgentController& Make(ServerSettings settings) {
    controller_ = std::make_unique<AgentController>(launcher_, requester_, clock_, log_.Sink(),
                                                    "/opt/tavrin/QuillonWebAgent", settings);
    return *controller_;
  }
  AgentController& Make() { return Make(settings_); }

  void WaitLaunches(int n) {
    // Uses "at least" because the count may pass `n` between two polls. A failed ASSERT leaves
    // only this helper, not the calling test, so exact counts are checked again by the tests
    // themselves.
    ASSERT_TRUE(Eventually([&] { return launcher_.Launches() >= n; })) << launcher_.Launches();
  }
  // The delayed start has released its countdown once its start finished;
  // a fresh request then succeeds again. Observed through the log.
  void WaitLogCount(const std::string& text, int n) {
    ASSERT_TRUE(Eventually([&] { return log_.Count(text) >= n; })) << text;
  }

  ServerSettings settings_;
  platform::FakeClock clock_;
  FakeAgentLauncher launcher_;
  FakeRequester requester_{&launcher_};
  LogRecorder log_;
  std::unique_ptr<AgentController> controller_;
};

TEST_F(AgentControllerTest, FirstStartFindsNoAgentThenStartsOne) {
  AgentController& c = Make();
  c.Begin();
  WaitLaunches(1);
  // The launcher counts a launch before it returns, so the launch count alone does not show that
  // the controller has logged the start yet.
  WaitLogCount(kStarted, 1);
  // A start begins with a stop even when no agent is held. That is why a close is logged and
  // requested before the first launch.
  EXPECT_EQ(log_.Lines(), (Lines{kClosed, kStarted}));
  EXPECT_EQ(launcher_.LastProgram(), "/opt/tavrin/QuillonWebAgent");
  EXPECT_EQ(requester_.Urls(), (Lines{"http://localhost:8084/api/close"}));
}

TEST_F(AgentControllerTest, MissingProgramIsRetriedEveryFiveSeconds) {
  // Three failures are queued. The fourth launch finds the queue empty and gets 0, which ends the
  // retries.
  launcher_.QueueResults({ENOENT, ENOENT, ENOENT});
  AgentController& c = Make();
  c.SetKeepAlive(false);
  c.Begin();
  c.SetKeepAlive(false);
  WaitLogCount(kStarted, 1);
  EXPECT_EQ(log_.Lines(), (Lines{kClosed, kEnoent, kRetrying, kClosed, kEnoent, kRetrying, kClosed,
                                 kEnoent, kRetrying, kClosed, kStarted}));
  EXPECT_EQ(launcher_.Launches(), 4);
  // The first start is due after 500 ms and sleeps 400, one step of 100 less. Each retry after
  // 5000 ms sleeps 4900 in the same way, so the total is 400 + 14700 = 15100.
  EXPECT_EQ(clock_.SleptMs(), 400u + 3 * 4900u);
}

TEST_F(AgentControllerTest, DelayedStartsSleepTheirDelayLessOneStep) {
  AgentController& c = Make();
  c.Begin();
  c.SetKeepAlive(false);  // no watchdog: only the delayed starts sleep
  WaitLogCount(kStarted, 1);
  EXPECT_EQ(clock_.SleptMs(), 400u);
  // The countdown is released right after the start.
  ASSERT_TRUE(Eventually([&] { return !c.DelayedStartPending(); }));
  // The wait above matters: a change reported while a delayed start is still pending does not
  // bring a second start, and the next log wait would then run into its limit.
  c.OnDevicesChanged();
  WaitLogCount(kStarted, 2);
  ASSERT_TRUE(Eventually([&] { return !c.DelayedStartPending(); }));
  // The start after a device change adds 1900 ms to the 400 of the first start, 2300 in all.
  EXPECT_EQ(clock_.SleptMs(), 400u + 1900u);
}

TEST_F(AgentControllerTest, StopReportsAnotherInstanceForExitMinusOne) {
  AgentController& c = Make();
  c.SetKeepAlive(false);
  c.StartAgent();
  // Set on the running agent's own state, since SetCloseCode() reaches only agents launched later.
  // 255 is what an exit status of -1 becomes when it is cut to its low eight bits.
  launcher_.Latest()->close_code = 255;
  c.StartAgent();
  // The first pair comes from the first start. The second start then reports the old agent's 255,
  // logs a successful close and starts the new agent.
  EXPECT_EQ(log_.Lines(), (Lines{kClosed, kStarted, kAnother, kClosed, kStarted}));
}

TEST_F(AgentControllerTest, StopTerminatesAnAgentThatIgnoresClose) {
  launcher_.SetIgnoresClose(true);
  AgentController& c = Make();
  c.SetKeepAlive(false);
  c.StartAgent();
  // Keeps the first agent's state, because Latest() returns the second agent after the restart.
  const auto first = launcher_.Latest();
  const platform::Millis before = clock_.SleptMs();
  c.StartAgent();
  EXPECT_TRUE(first->terminated);
  // The fake process sleeps the whole stop wait on the fake clock, so the difference is that wait
  // alone. Keep alive is off, so no watchdog adds its own sleeps to the clock.
  EXPECT_EQ(clock_.SleptMs() - before, 20000u);
  // A terminated agent reads exit code 0: nothing is reported for it.
  EXPECT_EQ(log_.Lines(), (Lines{kClosed, kStarted, kClosed, kStarted}));
}

TEST_F(AgentControllerTest, KeepAliveRestartsAnEndedAgentOnce) {
  AgentController& c = Make();
  c.StartAgent();
  launcher_.Latest()->End(0);
  WaitLogCount(kStarted, 2);
  // Lets queued starts finish first, so that an unwanted second restart would show up in the exact
  // comparison.
  c.DrainWorker();
  EXPECT_EQ(log_.Lines(), (Lines{kClosed, kStarted, kStartingAgain, kClosed, kStarted}));
}

TEST_F(AgentControllerTest, KeepAliveOffOnlyReports) {
  AgentController& c = Make();
  c.StartAgent();  // watchdog started while keep alive was on
  c.SetKeepAlive(false);
  launcher_.Latest()->End(3);
  WaitLogCount(kClickRestart, 1);
  c.DrainWorker();
  EXPECT_EQ(launcher_.Launches(), 1);
  EXPECT_EQ(log_.Lines(), (Lines{kClosed, kStarted, kClickRestart}));
}

TEST_F(AgentControllerTest, CheckAgentRestartsOrReportsOnce) {
  AgentController& c = Make();
  c.SetKeepAlive(false);
  EXPECT_TRUE(c.CheckAgent(0)) << "no agent: nothing to read";
  c.StartAgent();
  EXPECT_TRUE(c.CheckAgent(0));
  // Keep alive was off when this agent started, so no watchdog competes with the direct checks
  // below to notice the end.
  launcher_.Latest()->End(0);
  EXPECT_FALSE(c.CheckAgent(0));
  EXPECT_EQ(log_.Count(kClickRestart), 1);
  c.SetKeepAlive(true);
  // The ended agent is still reported as not running on a second check. With keep alive on, that
  // check also queues a restart, which makes the second launch.
  EXPECT_FALSE(c.CheckAgent(0));
  c.DrainWorker();
  EXPECT_EQ(launcher_.Launches(), 2);
}

TEST_F(AgentControllerTest, ResetIsReportedWhetherOrNotItWasSent) {
  ServerSettings bad;
  // Port 0 cannot be addressed, so no URL is requested, yet the reset is still logged as
  // committed.
  bad.http_port = "0";
  AgentController& c = Make(bad);
  c.ResetAgent();
  EXPECT_TRUE(requester_.Urls().empty());
  EXPECT_EQ(log_.Lines(), (Lines{"Agent reset command committed.\n"}));
}

TEST(AgentControllerRequestTest, ControlRequestsUsePlainHttpOnTheHttpPort) {
  platform::FakeClock clock;
  FakeAgentLauncher launcher;
  FakeRequester requester;
  LogRecorder log;
  // Parsing "9000,9001s" finds the comma at 4 and the 's' at 9, which gives http port 9000 and
  // https port 9001. The https type must not move the requests to 9001 or change their scheme.
  ServerSettings s = ServerSettings::Parse("type=https\r\ndomain=host1\r\nports=9000,9001s\r\n");
  AgentController c(launcher, requester, clock, log.Sink(), "agent", s);
  c.ResetAgent();
  c.StopAgent();
  EXPECT_EQ(requester.Urls(),
            (Lines{"http://host1:9000/api/reset", "http://host1:9000/api/close"}));
}

TEST(AgentControllerRequestTest, OnlyPlainHostsAndPortsReachTheAgent) {
  struct Case {
    const char* reason;
    const char* domain;
    const char* port;
    const char* expected;  // nullptr: nothing is sent
  };
  // Each refused row spoils just one of the two fields, so the other cannot be the cause. Ports 1
  // and 65535 are the ends of the accepted range; 0 and 65536 lie just outside it.
  const Case cases[] = {
      {"host name", "localhost", "8084", "http://localhost:8084/api/reset"},
      {"IPv4", "127.0.0.1", "1", "http://127.0.0.1:1/api/reset"},
      {"bracketed IPv6", "[::1]", "65535", "http://[::1]:65535/api/reset"},
      {"slash would add a path", "evil.example/x", "8084", nullptr},
      {"at sign would make user info", "user@evil.example", "8084", nullptr},
      {"line break", "local\r\nhost", "8084", nullptr},
      {"empty domain", "", "8084", nullptr},
      {"unbracketed IPv6", "::1", "8084", nullptr},
      {"bracketed garbage", "[zz]", "8084", nullptr},
      {"port 0", "localhost", "0", nullptr},
      {"port 65536", "localhost", "65536", nullptr},
      {"port not digits", "localhost", "abc", nullptr},
      {"port with a path", "localhost", "80/x", nullptr},
      {"signed port", "localhost", "+80", nullptr},
      {"empty port", "localhost", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    platform::FakeClock clock;
    FakeAgentLauncher launcher;
    FakeRequester requester;
    LogRecorder log;
    ServerSettings s;
    s.domain = c.domain;
    s.http_port = c.port;
    AgentController controller(launcher, requester, clock, log.Sink(), "agent", s);
    controller.ResetAgent();
    EXPECT_EQ(requester.Urls(), c.expected ? Lines{c.expected} : Lines{});
  }
}

TEST_F(AgentControllerTest, SetRestartsOnlyAfterTheFileWasWritten) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  AgentController& c = Make();
  c.SetKeepAlive(false);
  ServerSettings s;
  s.http_port = "9000";
  // A folder in the file's place: the write fails, nothing restarts.
  EXPECT_FALSE(c.SaveServerIni(s, ServerIniFile(dir)));
  // Without draining, a restart queued by mistake might not have run yet and the zero below would
  // prove nothing.
  c.DrainWorker();
  EXPECT_EQ(launcher_.Launches(), 0);
  EXPECT_TRUE(log_.Lines().empty());

  // The process id keeps test processes that run at the same time from sharing one file.
  const std::filesystem::path file = dir / ("tavrin_set_test_" + std::to_string(::getpid()));
  EXPECT_TRUE(c.SaveServerIni(s, ServerIniFile(file)));
  c.DrainWorker();
  EXPECT_EQ(launcher_.Launches(), 1);
  EXPECT_EQ(log_.Lines(), (Lines{"Restarting Agent...\n", kClosed, kStarted}));
  // The close before the launch already goes to port 9000, so the saved settings are in force
  // before the restart runs.
  EXPECT_EQ(requester_.Urls(), (Lines{"http://localhost:9000/api/close"}));
  EXPECT_EQ(ServerIniFile(file).Read().http_port, "9000");
  std::filesystem::remove(file);
}

// Set refuses what the control requests could not reach: an agent started on
// it could only be stopped by the long wait and a kill.
TEST_F(AgentControllerTest, SetRefusesWhatControlRequestsCannotReach) {
  const struct {
    const char* domain;
    const char* http_port;
    const char* https_port;
    const char* reason;  // the start of the logged reason
  } cases[] = {
      {"evil.example/x", "8084", "8083", "Domain \"evil.example/x\" refused"},
      {"user@host", "8084", "8083", "Domain \"user@host\" refused"},
      {"::1", "8084", "8083", "Domain \"::1\" refused"},
      {"", "8084", "8083", "Domain \"\" refused"},
      {"localhost", "0", "8083", "Port \"0\" refused"},
      {"localhost", "8084", "99999", "Port \"99999\" refused"},
  };
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tavrin_refuse_test_" + std::to_string(::getpid()));
  AgentController& c = Make();
  c.SetKeepAlive(false);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.domain);
    // Starts each row without the file, so its absence after the refused save shows that nothing
    // was written.
    std::filesystem::remove(file);
    ServerSettings s;
    s.domain = row.domain;
    s.http_port = row.http_port;
    s.https_port = row.https_port;
    EXPECT_FALSE(c.SaveServerIni(s, ServerIniFile(file)));
    c.DrainWorker();
    EXPECT_FALSE(std::filesystem::exists(file));
    ASSERT_FALSE(log_.Lines().empty());
    // The log grows over the rows, so only its last text belongs to this one.
    EXPECT_TRUE(log_.Lines().back().starts_with(row.reason)) << log_.Lines().back();
  }
  EXPECT_EQ(launcher_.Launches(), 0);
  EXPECT_EQ(log_.Count("Restarting Agent...\n"), 0);
  // The same address that was refused as "::1" is accepted in brackets. This also shows that
  // earlier refusals do not block a later save.
  ServerSettings fine;
  fine.domain = "[::1]";
  EXPECT_TRUE(c.SaveServerIni(fine, ServerIniFile(file)));
  c.DrainWorker();
  EXPECT_EQ(launcher_.Launches(), 1);
  std::filesystem::remove(file);
}

// The boxes may point elsewhere by the time the agent is stopped (Set with a
// new port, or Quit after typing one): the close must still reach the agent
// where it serves, or it is only ended after the long wait.
TEST_F(AgentControllerTest, ControlRequestsReachTheAgentWhereItWasStarted) {
  AgentController& c = Make();
  c.SetKeepAlive(false);
  c.StartAgent();
  const auto first = launcher_.Latest();
  ServerSettings edited;
  edited.domain = "127.0.0.1";
  edited.http_port = "9000";
  // Changes the current settings while the agent started on localhost:8084 is still running. The
  // reset that follows must still go to the old address.
  c.SetSettings(edited);
  c.ResetAgent();
  c.StartAgent();
  EXPECT_TRUE(first->ended);
  c.ResetAgent();
  c.StopAgent();
  // No agent held: the request goes to the current address.
  c.StopAgent();
  // The fake requester ends the agent on a close to any address, so `ended` alone does not show
  // where the close went; this list does. The restart sends two closes: one to the held agent at
  // 8084, then one to the current address once no agent is held.
  EXPECT_EQ(requester_.Urls(),
            (Lines{"http://localhost:8084/api/close",  // first start
                   "http://localhost:8084/api/reset",
                   "http://localhost:8084/api/close",  // the restart's stops
                   "http://127.0.0.1:9000/api/close", "http://127.0.0.1:9000/api/reset",
                   "http://127.0.0.1:9000/api/close", "http://127.0.0.1:9000/api/close"}));
  EXPECT_EQ(log_.Count(kAnother), 0);
}

TEST_F(AgentControllerTest, DeviceChangeBurstMakesOneDelayedStart) {
  AgentController& c = Make();
  c.SetKeepAlive(false);
  launcher_.Hold();  // the delayed start stays pending in its launch
  // Four threads report changes at once while none is pending: only one
  // of them may claim the delayed start.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 25; ++i) c.OnDevicesChanged();
    });
  }
  // The threads spin until this is set, so their first reports overlap as closely as possible.
  go = true;
  for (auto& t : threads) t.join();
  // Released only after all reports are in; a launch that finished earlier would let a later
  // report claim a second start. It must also come before Shutdown(), which joins the worker
  // blocked in the launch.
  launcher_.Release();
  WaitLogCount(kStarted, 1);
  c.Shutdown();
  EXPECT_EQ(launcher_.Launches(), 1);
  // Every report is logged, 4 threads times 25 calls, although together they cause one launch.
  EXPECT_EQ(log_.Count(kHardware), 100);
}

TEST_F(AgentControllerTest, RestartsLeaveOneWatchdog) {
  AgentController& c = Make();
  c.StartAgent();
  for (int i = 0; i < 5; ++i) c.PostStartAgent();
  c.DrainWorker();
  // One direct start and five queued ones make six launches. The seventh must come from the one
  // watchdog that is left when the latest agent ends.
  ASSERT_EQ(launcher_.Launches(), 6);
  launcher_.Latest()->End(0);
  WaitLaunches(7);
  c.DrainWorker();
  // Give any stray watchdog of an earlier agent time to act (fake polls).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  c.Shutdown();
  EXPECT_EQ(launcher_.Launches(), 7);
  EXPECT_EQ(log_.Count(kStartingAgain), 1);
}

TEST_F(AgentControllerTest, QuitWithAStartPendingLaunchesNothingAfterTheFinalStop) {
  AgentTimings slow;
  slow.first_start_delay = 60'000;
  // Uses the real clock because the fake one would let the 60 seconds pass at once and the start
  // would happen. Shutdown() must therefore cut the countdown short.
  controller_ = std::make_unique<AgentController>(launcher_, requester_, platform::SystemClock(),
                                                  log_.Sink(), "agent", ServerSettings(), slow);
  controller_->Begin();
  controller_->Shutdown();
  EXPECT_EQ(launcher_.Launches(), 0);
  // The start never got as far as its first stop, and the final stop does not log.
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(AgentControllerTest, QuitStopsTheAgentAfterJoiningItsWatchdog) {
  AgentController& c = Make();
  c.StartAgent();
  const auto agent = launcher_.Latest();
  c.Shutdown();
  EXPECT_TRUE(agent->ended);
  EXPECT_EQ(requester_.Urls().back(), "http://localhost:8084/api/close");
  EXPECT_EQ(launcher_.Launches(), 1) << "the watchdog must not restart the closed agent";
  // The log is off before the final stop.
  EXPECT_EQ(log_.Lines(), (Lines{kClosed, kStarted}));
  // After Shutdown() neither a queued nor a direct start may launch, so the count stays at 1.
  c.PostStartAgent();
  c.StartAgent();
  EXPECT_EQ(launcher_.Launches(), 1);
}

}  // namespace
}  // namespace agent_ctrl
