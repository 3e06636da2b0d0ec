// Tavrin: the tray program that keeps the web agent running. Run it from its
// install folder, which holds server.ini and the agent program.
#include <signal.h>
#include <wx/app.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "agent_ctrl/app/tavrin_dlg.h"
#include "platform/logging.h"
#include "platform/usb/process_usb_host.h"

namespace {

// Set by SIGTERM/SIGINT (a session logout, a service manager): the program
// then quits as from its menu, so the agent is closed and not orphaned.
std::atomic<bool> quit_requested{false};

void RequestQuit(int) { quit_requested = true; }

// How often the GUI thread looks at the flag; a signal handler may do no
// more than set it.
constexpr int kQuitPollMs = 200;

}  // namespace

class CTavrinApp final : public wxApp {
 public:
  bool OnInit() override {
    struct sigaction action {};
    action.sa_handler = &RequestQuit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    platform::RegisterKitLoggers();
    const char* setting = std::getenv(platform::usb::kUsbHostSetting);
    auto* dialog = new CTavrinDlg(std::make_unique<agent_ctrl::XdgLinkOpener>(),
                                  platform::usb::UsbHostForSetting(setting ? setting : ""));
    SetTopWindow(dialog);
    dialog->Show();
    quit_timer_.Bind(wxEVT_TIMER, [dialog](wxTimerEvent&) {
      if (quit_requested.exchange(false)) dialog->Close();
    });
    quit_timer_.Start(kQuitPollMs);
    return true;
  }

  int OnExit() override {
    quit_timer_.Stop();
    return wxApp::OnExit();
  }

 private:
  wxTimer quit_timer_;
};

wxIMPLEMENT_APP_NO_MAIN(CTavrinApp);

int main(int argc, char** argv) {
  // Without a display there is no dialog and no tray to control the agent
  // from, so nothing is started.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fputs("tavrin: no display (DISPLAY is not set); the agent was not started\n", stderr);
    return 1;
  }
  return wxEntry(argc, argv);
}
