// Tavrin's real dialog and tray icon in this process (under a private X
// server), driving the stand-in agent that sits beside the test program:
// keys into the port box, the Set button, the tray menu and double click.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_ctrl/app/tavrin_dlg.h"
#include "agent_ctrl/app/tavrin_tray_icon.h"
#include "agent_ctrl/core/server_ini_file.h"

namespace {

namespace fs = std::filesystem;

// Generous: the first start waits 500 ms, a restart waits for the old agent
// to close, and sanitizer builds are slow.
constexpr std::chrono::seconds kLimit{30};

bool WxStarted() {
  static const bool started = [] {
    static int argc = 1;
    static char name[] = "tavrin_gui_test";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    return wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  }();
  return started;
}

// Runs the GUI events (the log and balloons arrive by CallAfter) until
// `done` holds or the limit passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = kLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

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

bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class NoOpener final : public agent_ctrl::LinkOpener {
 public:
  bool Open(const std::string&) override { return true; }
};

struct AgentEvent {
  int pid;
  std::string event;
};

class TavrinGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || !WxStarted()) {
      GTEST_SKIP() << "no display: run under xvfb-run to drive the widgets";
    }
    std::string pattern = (fs::temp_directory_path() / "tavrin_gui.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    ::setenv("TEST_AGENT_EVENTS", (dir_ / "events").c_str(), 1);
    ::setenv("TEST_AGENT_MODE", "normal", 1);

    agent_ctrl::ServerSettings settings;
    http_port_ = FreePort();
    settings.http_port = std::to_string(http_port_);
    settings.https_port = std::to_string(FreePort());
    ASSERT_TRUE(agent_ctrl::ServerIniFile(dir_ / "server.ini").Write(settings));

    dialog_ = new CTavrinDlg(std::make_unique<NoOpener>(), nullptr);
    dialog_->Show();
    ASSERT_TRUE(PumpUntil([&] { return Starts().size() == 1; })) << EventText();
    // The agent records its start before it listens; a close sent before
    // then would go unheard.
    ASSERT_TRUE(PumpUntil([&] { return Listening(http_port_); })) << EventText();
  }

  void TearDown() override {
    if (dialog_) dialog_->Close();
    if (!dir_.empty()) {
      // Destroy() deletes the window at the next idle time.
      EXPECT_TRUE(PumpUntil([&] { return !dialog_; }));
      fs::current_path(old_cwd_);
      fs::remove_all(dir_);
    }
  }

  template <typename T>
  T* Control(int id) {
    auto* window = dynamic_cast<T*>(dialog_->FindWindow(id));
    EXPECT_NE(window, nullptr) << "control " << id;
    return window;
  }

  // Types as the keyboard does: the key first goes to the box's handlers
  // (its validator among them), and only a key nobody took is inserted.
  void Type(wxTextCtrl* box, const std::string& keys) {
    for (const char key : keys) {
      wxKeyEvent event(wxEVT_CHAR);
      event.m_keyCode = key;
      event.m_uniChar = static_cast<wxChar>(key);
      event.SetEventObject(box);
      event.SetId(box->GetId());
      if (!box->GetEventHandler()->ProcessEvent(event)) box->WriteText(wxString(key));
    }
  }

  void Click(int id) {
    auto* button = Control<wxButton>(id);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
  }

  std::string EventText() const {
    std::stringstream s;
    s << std::ifstream(dir_ / "events").rdbuf();
    return s.str();
  }

  std::vector<AgentEvent> Events() const {
    std::vector<AgentEvent> events;
    std::istringstream lines(EventText());
    std::string line;
    while (std::getline(lines, line)) {
      const auto pid_at = line.find("\"pid\":");
      const auto event_at = line.find("\"event\":\"");
      if (pid_at == std::string::npos || event_at == std::string::npos) continue;
      const auto name_at = event_at + 9;
      events.push_back({std::atoi(line.c_str() + pid_at + 6),
                        line.substr(name_at, line.find('"', name_at) - name_at)});
    }
    return events;
  }

  std::vector<int> PidsOf(const std::string& name) const {
    std::vector<int> pids;
    for (const auto& e : Events()) {
      if (e.event == name) pids.push_back(e.pid);
    }
    return pids;
  }
  std::vector<int> Starts() const { return PidsOf("start"); }

  std::string IniText() const {
    std::stringstream s;
    s << std::ifstream(dir_ / "server.ini").rdbuf();
    return s.str();
  }

  fs::path dir_, old_cwd_;
  int http_port_ = 0;
  wxWeakRef<CTavrinDlg> dialog_;
};

TEST_F(TavrinGuiTest, TypedPortIsSetAndTheAgentRestartsOnIt) {
  auto* port = Control<wxTextCtrl>(CTavrinDlg::kPort);
  ASSERT_NE(port, nullptr);
  const std::string old_port = std::string(port->GetValue().utf8_str());
  ASSERT_FALSE(old_port.empty());
  const int first_agent = Starts().at(0);

  const std::string new_port = std::to_string(FreePort());
  port->SelectAll();
  // Letters, signs and spaces between the digits never reach the box.
  std::string keys;
  for (const char digit : new_port) keys += std::string(1, digit) + "a-. ";
  Type(port, keys);
  EXPECT_EQ(std::string(port->GetValue().utf8_str()), new_port);
  // Typing alone writes nothing and restarts nothing.
  EXPECT_NE(IniText().find("ports=" + old_port + ","), std::string::npos) << IniText();

  Click(CTavrinDlg::kSet);
  EXPECT_NE(IniText().find("ports=" + new_port + ","), std::string::npos) << IniText();
  ASSERT_TRUE(PumpUntil([&] { return Starts().size() == 2; })) << EventText();
  const int second_agent = Starts().at(1);
  EXPECT_NE(second_agent, first_agent);
  EXPECT_EQ(PidsOf("close"), std::vector<int>{first_agent}) << EventText();
  // The new agent serves on the typed port.
  EXPECT_TRUE(PumpUntil([&] { return Listening(std::stoi(new_port)); })) << EventText();
  EXPECT_TRUE(PumpUntil([&] {
    return dialog_ &&
           Control<wxTextCtrl>(CTavrinDlg::kLog)->GetValue().Contains("Restarting Agent");
  }));
}

TEST_F(TavrinGuiTest, PortBoxTakesAtMostFiveDigits) {
  auto* port = Control<wxTextCtrl>(CTavrinDlg::kPort);
  ASSERT_NE(port, nullptr);
  port->SelectAll();
  Type(port, "1234567");
  EXPECT_EQ(std::string(port->GetValue().utf8_str()), "12345");
}

TEST_F(TavrinGuiTest, TrayMenuAndDoubleClickDriveTheDialogAndTheAgent) {
  auto tray = std::make_unique<TavrinTrayIcon>(dialog_.get());
  auto menu = [&](int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(tray.get());
    tray->ProcessEvent(event);
  };

  // Hide, then the double click brings the dialog back; so does Config.
  Click(CTavrinDlg::kHide);
  EXPECT_FALSE(dialog_->IsShown());
  wxTaskBarIconEvent double_click(wxEVT_TASKBAR_LEFT_DCLICK, tray.get());
  tray->ProcessEvent(double_click);
  EXPECT_TRUE(dialog_->IsShown());
  Click(CTavrinDlg::kHide);
  menu(agent_ctrl::kMenuConfig);
  EXPECT_TRUE(dialog_->IsShown());

  // Restart: the old agent is closed and a new one runs.
  const int first_agent = Starts().at(0);
  menu(agent_ctrl::kMenuRestart);
  ASSERT_TRUE(PumpUntil([&] { return Starts().size() == 2; })) << EventText();
  EXPECT_NE(Starts().at(1), first_agent);
  EXPECT_EQ(PidsOf("close"), std::vector<int>{first_agent});

  // Reset Agent reaches the running agent, once it serves (it records its
  // start before it listens).
  ASSERT_TRUE(PumpUntil([&] { return Listening(http_port_); })) << EventText();
  menu(agent_ctrl::kMenuResetAgent);
  ASSERT_TRUE(PumpUntil([&] { return !PidsOf("reset").empty(); })) << EventText();
  EXPECT_EQ(PidsOf("reset").at(0), Starts().at(1));

  // The disabled Status entry does nothing.
  menu(agent_ctrl::kMenuStatus);
  EXPECT_TRUE(dialog_->IsShown());
  EXPECT_EQ(Starts().size(), 2u);

  // Exit closes the agent and the window; the tray icon goes first, as the
  // dialog that owns it in the program does.
  menu(agent_ctrl::kMenuExit);
  tray.reset();
  ASSERT_TRUE(PumpUntil([&] { return !dialog_; }));
  EXPECT_EQ(PidsOf("close").size(), 2u) << EventText();
  EXPECT_EQ(PidsOf("close").back(), Starts().at(1));
  EXPECT_EQ(PidsOf("exit").size(), 2u) << EventText();
  EXPECT_EQ(Starts().size(), 2u) << "nothing may start after Exit";
}

// Quit hides the window at once and keeps the GUI thread free while the
// agent is being stopped: an agent that ignores its close holds the stop
// for its whole wait, and the window goes only once the agent has ended.
TEST_F(TavrinGuiTest, QuitHidesAtOnceAndKeepsTheGuiResponsiveWhileTheAgentStops) {
  const int stuck_agent = Starts().at(0);
  // The next agent ignores its close; a restart puts it in place.
  ::setenv("TEST_AGENT_MODE", "ignore-close", 1);
  Click(CTavrinDlg::kRestart);
  ASSERT_TRUE(PumpUntil([&] { return Starts().size() == 2; })) << EventText();
  ASSERT_TRUE(PumpUntil([&] { return Listening(http_port_); })) << EventText();
  const int agent = Starts().at(1);
  ASSERT_NE(agent, stuck_agent);

  Click(CTavrinDlg::kQuit);
  // The click came back while the stop still waits for the agent.
  ASSERT_TRUE(dialog_);
  EXPECT_FALSE(dialog_->IsShown());
  EXPECT_EQ(::kill(agent, 0), 0) << "the agent was already killed: the stop ran on the GUI thread";
  ASSERT_TRUE(PumpUntil([&] { return PidsOf("close").size() == 2; })) << EventText();
  // Events still flow: a call queued now runs while the agent is stopping.
  bool ran = false;
  dialog_->CallAfter([&] { ran = true; });
  ASSERT_TRUE(PumpUntil([&] { return ran; }));
  EXPECT_TRUE(dialog_);
  // The agent ends (here by our hand instead of the long wait); only then
  // does the window go.
  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  EXPECT_TRUE(PumpUntil([&] { return !dialog_; }));
  EXPECT_EQ(Starts().size(), 2u) << "nothing may start after Quit";
}

}  // namespace
