/*
 * Runs the dialog logic without a window: a fake view records what would be shown, and launcher,
 * requester and clock are fakes, while server.ini is a real file in a temporary folder. Tests call
 * the handlers as the user interface would, then use DrainWorker or Eventually to let work on the
 * controller's side finish before they look at launches, request addresses and log text. The link
 * opener is tested at the end, with a small script as the program it starts.
 */
#include "agent_ctrl/core/tavrin_dialog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "agent_ctrl/core/link_opener.h"
#include "agent_ctrl/core/testing/fake_agent.h"
#include "platform/testing/fake_clock.h"

namespace agent_ctrl {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

// Keeps the last value shown in each box and collects log texts and balloons. Every method takes
// the mutex, because calls may come from a thread other than the test's; Log() hands out a copy
// under the same lock, so it can be polled while text is still being added.
class FakeView final : public TavrinView {
 public:
  void ShowSettings(const std::string& domain, const std::string& port, bool https) override {
    std::lock_guard lock(mutex);
    domain_box = domain;
    port_box = port;
    use_https_box = https;
  }
  void ShowPort(const std::string& port) override {
    std::lock_guard lock(mutex);
    port_box = port;
  }
  void ShowSampleLink(const std::string& address, const std::string& target) override {
    std::lock_guard lock(mutex);
    label = address;
    link = target;
  }
  void SetKeepAliveBox(bool on) override {
    std::lock_guard lock(mutex);
    keep_alive_box = on;
  }
  void AppendLogText(const std::string& text) override {
    std::lock_guard lock(mutex);
    log += text;
  }
  void ShowBalloon(const std::string& text, unsigned ms) override {
    std::lock_guard lock(mutex);
    balloons.push_back(text);
    balloon_ms = ms;
  }
  void SetDialogVisible(bool v) override {
    std::lock_guard lock(mutex);
    visible = v;
  }
  std::string Log() {
    std::lock_guard lock(mutex);
    return log;
  }

  std::mutex mutex;
  std::string domain_box, port_box, label, link, log;
  // The starting values are the opposite of what the tests expect to see set, so a call that never
  // came is noticed.
  bool use_https_box = false, keep_alive_box = false, visible = true;
  std::vector<std::string> balloons;
  unsigned balloon_ms = 0;
};

class TavrinDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavrin_dialog.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The dialog goes first, before the folder that holds its server.ini.
    dialog_.reset();
    fs::remove_all(dir_);
  }
  TavrinDialog& Make(const std::string& ini_text) {
    // The file is written before the dialog is built, so the text is in place whenever the dialog
    // reads it.
    std::ofstream(dir_ / "server.ini", std::ios::binary) << ini_text;
    dialog_ = std::make_unique<TavrinDialog>(view_, launcher_, requester_, clock_, "agent",
                                             ServerIniFile(dir_ / "server.ini"));
    return *dialog_;
  }
  std::string IniBytes() {
    std::stringstream s;
    s << std::ifstream(dir_ / "server.ini", std::ios::binary).rdbuf();
    return s.str();
  }

  fs::path dir_;
  FakeView view_;
  platform::FakeClock clock_;
  testing::FakeAgentLauncher launcher_;
  // Tied to the launcher so that a close request can end the fake agent, which the quit tests rely
  // on.
  testing::FakeRequester requester_{&launcher_};
  std::unique_ptr<TavrinDialog> dialog_;
};

TEST_F(TavrinDialogTest, HttpsFileShowsTheHttpsPortButRequestsUseTheHttpPort) {
  TavrinDialog& d = Make("type=https\r\nports=8084,8083s\r\n");
  d.OnInitDialog();
  EXPECT_TRUE(view_.use_https_box);
  EXPECT_EQ(view_.port_box, "8083");
  EXPECT_EQ(view_.label, "https://localhost:8083/index.html");
  EXPECT_EQ(view_.link, "https://localhost:8083/index.html");
  EXPECT_TRUE(view_.keep_alive_box);
  ASSERT_TRUE(Eventually([&] { return launcher_.Launches() == 1; }));
  d.OnResetAgent();
  // The reset is carried out by the worker; without this wait its address might not be recorded
  // yet.
  d.Controller().DrainWorker();
  EXPECT_EQ(requester_.Urls().back(), "http://localhost:8084/api/reset");
  EXPECT_EQ(d.Settings().http_port, "8084") << "filling the boxes changes no port";
}

TEST_F(TavrinDialogTest, TypingAPortUpdatesLinkAndLabel) {
  TavrinDialog& d = Make("");
  d.OnInitDialog();
  d.OnPortChanged("9000");
  EXPECT_EQ(view_.label, "http://localhost:9000/index.html");
  EXPECT_EQ(view_.link, "http://localhost:9000/index.html");
  // The slash would end the host name, so a browser would go to evil.example and take the rest,
  // port 9000 included, as the path. The label still shows the text as typed.
  d.OnDomainChanged("evil.example/x@y");
  EXPECT_EQ(view_.label, "http://evil.example/x@y:9000/index.html");
  EXPECT_EQ(view_.link, "") << "a link that is not a plain host and port stays disabled";
}

TEST_F(TavrinDialogTest, UncheckingHttpsSwitchesThePortAndSetWritesHttp) {
  TavrinDialog& d = Make("type=https\r\nports=8084,8083s\r\n");
  d.OnInitDialog();
  d.OnUseHttps(false);
  EXPECT_EQ(view_.port_box, "8084");
  EXPECT_EQ(view_.label, "http://localhost:8084/index.html");
  d.OnSet();
  d.Controller().DrainWorker();
  // The file given to Make has no domain or startup line, so both come from the defaults. The two
  // ports are kept and only the type changes.
  EXPECT_EQ(IniBytes(), "domain=localhost\r\nports=8084,8083s\r\ntype=http\r\nstartup=minimized");
  EXPECT_NE(view_.Log().find("Restarting Agent...\n"), std::string::npos);
}

TEST_F(TavrinDialogTest, KeepAliveOnRestartsAnAgentThatEnded) {
  TavrinDialog& d = Make("");
  // Off first, so that the agent ended below stays ended until the box is switched on again. That
  // gives exactly two launches.
  d.OnKeepAlive(false);
  d.Controller().StartAgent();
  launcher_.Latest()->End(0);
  d.OnKeepAlive(true);
  d.Controller().DrainWorker();
  EXPECT_EQ(launcher_.Launches(), 2);
  EXPECT_NE(view_.Log().find("\nProcess is not running... Starting again\n\n"), std::string::npos);
}

TEST_F(TavrinDialogTest, LogLinesAlsoShowAsTenSecondBalloons) {
  TavrinDialog& d = Make("");
  d.AppendLog("line\n");
  EXPECT_EQ(view_.Log(), "line\n");
  EXPECT_EQ(view_.balloons, (std::vector<std::string>{"line\n"}));
  EXPECT_EQ(view_.balloon_ms, 10000u);
  d.OnQuit();
  d.AppendLog("after quit\n");
  // The log is unchanged, so text that arrives after the quit no longer reaches the view.
  EXPECT_EQ(view_.Log(), "line\n");
}

TEST_F(TavrinDialogTest, MenuCommandsReachTheirHandlers) {
  TavrinDialog& d = Make("");
  // Hidden first, so that the Config command has something to change.
  d.OnHide();
  EXPECT_FALSE(view_.visible);
  EXPECT_TRUE(d.OnMenuCommand(kMenuConfig));
  EXPECT_TRUE(view_.visible);
  EXPECT_TRUE(d.OnMenuCommand(kMenuRestart));
  d.Controller().DrainWorker();
  EXPECT_EQ(launcher_.Launches(), 1);
  EXPECT_TRUE(d.OnMenuCommand(kMenuResetAgent));
  d.Controller().DrainWorker();
  EXPECT_NE(view_.Log().find("Agent reset command committed.\n"), std::string::npos);
  EXPECT_FALSE(d.OnMenuCommand(kMenuStatus)) << "Status is greyed and has no handler";
  EXPECT_TRUE(d.OnMenuCommand(kMenuExit));
}

TEST_F(TavrinDialogTest, QuitSendsCloseAndStopsTheAgent) {
  TavrinDialog& d = Make("");
  d.Controller().StartAgent();
  // Fetched before the quit, so the check below is about the agent that was running then.
  const auto agent = launcher_.Latest();
  d.OnQuit();
  EXPECT_TRUE(agent->ended);
  EXPECT_EQ(requester_.Urls().back(), "http://localhost:8084/api/close");
}

// A stored domain or port that the control requests cannot address is
// refused at load as Set refuses it: the log says why, and the requests go
// to the default address, so a stop reaches the agent instead of waiting
// out the stop wait and killing it.
TEST_F(TavrinDialogTest, UnusableStoredAddressIsRefusedAndTheAgentStaysControllable) {
  // Only the refused part falls back to its default. "user@host" becomes localhost while port 9000
  // is kept; port 99999, above the highest port 65535, becomes 8084 while host1 is kept.
  struct Case {
    const char* file;
    const char* refusal;  // begins the logged reason
    const char* close_url;
  } cases[] = {
      {"domain=\r\n", "Domain \"\" refused", "http://localhost:8084/api/close"},
      {"domain=bad/host\r\n", "Domain \"bad/host\" refused", "http://localhost:8084/api/close"},
      {"domain=user@host\r\nports=9000,9001s\r\n", "Domain \"user@host\" refused",
       "http://localhost:9000/api/close"},
      {"domain=host1\r\nports=99999,8083s\r\n", "Port \"99999\" refused",
       "http://host1:8084/api/close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    view_.log.clear();
    // The view and the launcher serve all cases, so the log is emptied and launches are counted
    // from here.
    const int launched_before = launcher_.Launches();
    TavrinDialog& d = Make(c.file);
    d.OnInitDialog();
    EXPECT_NE(view_.Log().find(c.refusal), std::string::npos) << view_.Log();
    ASSERT_TRUE(Eventually([&] { return launcher_.Launches() == launched_before + 1; }));
    const auto agent = launcher_.Latest();
    d.OnQuit();
    EXPECT_TRUE(agent->ended);
    // A killed agent has ended too, so the check above cannot tell the two ways apart; this one
    // can.
    EXPECT_FALSE(agent->terminated) << "the close request never reached the agent";
    ASSERT_FALSE(requester_.Urls().empty());
    EXPECT_EQ(requester_.Urls().back(), c.close_url);
    // Make builds the new dialog before its assignment destroys the old one. Without this reset
    // two dialogs would share the view and the fakes for a moment.
    dialog_.reset();
  }
}

// A server.ini that is a FIFO must not hold the start: the defaults are
// used, the log says why, and the agent starts.
TEST_F(TavrinDialogTest, FifoSettingsFileDoesNotBlockTheStart) {
  // Make cannot be used here: its stream would open the FIFO for writing and block until a reader
  // came.
  ASSERT_EQ(::mkfifo((dir_ / "server.ini").c_str(), 0600), 0);
  dialog_ = std::make_unique<TavrinDialog>(view_, launcher_, requester_, clock_, "agent",
                                           ServerIniFile(dir_ / "server.ini"));
  auto init = std::async(std::launch::async, [&] { dialog_->OnInitDialog(); });
  if (init.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked open go, so the test fails instead of hanging.
    const int writer = ::open((dir_ / "server.ini").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    // The lambda works on dialog_, which TearDown destroys, so it has to be finished before FAIL
    // leaves the test.
    init.wait();
    FAIL() << "the start blocked on the FIFO";
  }
  EXPECT_EQ(dialog_->Settings(), ServerSettings());
  EXPECT_EQ(view_.domain_box, "localhost");
  EXPECT_NE(view_.Log().find("server.ini is not a regular file"), std::string::npos) << view_.Log();
  EXPECT_TRUE(Eventually([&] { return launcher_.Launches() == 1; }));
}

TEST_F(TavrinDialogTest, HideAfterStartOnlyWithATray) {
  EXPECT_TRUE(TavrinDialog::HideAfterStart(true));
  EXPECT_FALSE(TavrinDialog::HideAfterStart(false));
}

TEST(LinkOpenerTest, OnlyPlainWebAddressesAreOpened) {
  struct Case {
    const char* url;
    bool ok;
  };
  // Only http and https pass, and even then a blank, a line feed or a quote is refused. "--help"
  // stands for text that the started program would take as an option.
  const Case cases[] = {
      {"http://localhost:8084/index.html", true},
      {"https://[::1]:8083/index.html", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"http://a b", false},
      {"http://a\nb", false},
      {"http://a'b", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsOpenableLink(c.url), c.ok);
  }
}

TEST(LinkOpenerTest, OpenerGetsTheAddressAsItsOneArgument) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tavrin_opener_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "fake-open";
  const fs::path out = dir / "args";
  // The script writes the argument count and then each argument, all followed by a bar, since
  // printf repeats its format until the arguments are used up. The stream closes at the end of the
  // statement; a script still open for writing could not be run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  {
    XdgLinkOpener opener(script.string());
    EXPECT_FALSE(opener.Open("file:///etc/passwd"));
    // A shell in between would run $(id) and cut the address at the ampersand. The unchanged text
    // in the output shows that none takes part.
    ASSERT_TRUE(opener.Open("http://localhost:9000/index.html?a=1&b=$(id)"));
    // The program may still be running when Open returns. The size is checked too, because the
    // shell creates the output file empty before printf fills it.
    ASSERT_TRUE(Eventually([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
  }
  std::stringstream s;
  s << std::ifstream(out).rdbuf();
  EXPECT_EQ(s.str(), "1|http://localhost:9000/index.html?a=1&b=$(id)|");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace agent_ctrl
