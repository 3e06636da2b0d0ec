// Tavrin's dialog window: the wx face of TavrinDialog. It only converts
// events into calls of the logic and the logic's view calls into widget
// changes; calls from worker threads are moved to the GUI thread.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <memory>

#include "agent_ctrl/core/curl_control_requester.h"
#include "agent_ctrl/core/device_change_watcher.h"
#include "agent_ctrl/core/link_opener.h"
#include "agent_ctrl/core/process_agent_launcher.h"
#include "agent_ctrl/core/tavrin_dialog.h"
#include "platform/thread.h"
#include "platform/usb/usb_host.h"

class TavrinTrayIcon;

class CTavrinDlg final : public wxDialog, public agent_ctrl::TavrinView {
 public:
  CTavrinDlg(std::unique_ptr<agent_ctrl::LinkOpener> opener,
             std::shared_ptr<platform::usb::UsbHost> usb_host);
  ~CTavrinDlg() override;

  // Window ids of the controls: tests find the widgets by them.
  enum ControlId {
    kHide = 1000,
    kRestart = 1001,
    kQuit = 1002,
    kLog = 1003,
    kLink = 1004,
    kKeepAlive = 1005,
    kResetAgent = 1006,
    kPort = 1007,
    kDomain = 1008,
    kAddress = 1009,
    kSet = 1010,
    kUseHttps = 1011,
    kAbout = 1012,
  };

  // Tray menu and double click.
  void OnTrayCommand(int id);
  bool HasTray() const { return tray_ != nullptr; }

  // TavrinView (any thread).
  void ShowSettings(const std::string& domain, const std::string& port, bool use_https) override;
  void ShowPort(const std::string& port) override;
  void ShowSampleLink(const std::string& address, const std::string& target) override;
  void SetKeepAliveBox(bool on) override;
  void AppendLogText(const std::string& text) override;
  void ShowBalloon(const std::string& text, unsigned timeout_ms) override;
  void SetDialogVisible(bool visible) override;

 private:
  void BuildControls();
  void Quit();

  agent_ctrl::ProcessAgentLauncher launcher_;
  agent_ctrl::CurlControlRequester requester_;
  std::unique_ptr<agent_ctrl::LinkOpener> opener_;
  std::unique_ptr<agent_ctrl::TavrinDialog> logic_;
  std::shared_ptr<platform::usb::UsbHost> usb_host_;
  std::unique_ptr<agent_ctrl::DeviceChangeWatcher> watcher_;
  TavrinTrayIcon* tray_ = nullptr;

  wxCheckBox* use_https_ = nullptr;
  wxCheckBox* keep_alive_ = nullptr;
  wxStaticText* address_label_ = nullptr;
  wxTextCtrl* domain_ = nullptr;
  wxTextCtrl* port_ = nullptr;
  wxTextCtrl* log_ = nullptr;
  wxHyperlinkCtrl* link_ = nullptr;
  wxTimer hide_timer_;
  bool quitting_ = false;
  // Runs the final stop of the agent after Quit.
  platform::Thread quit_worker_;
};
