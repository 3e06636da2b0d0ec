#include "agent_ctrl/app/tavrin_dlg.h"

#include <wx/aboutdlg.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/notifmsg.h>
#include <wx/sizer.h>
#include <wx/taskbar.h>
#include <wx/timer.h>
#include <wx/valtext.h>

#include "agent_ctrl/app/tavrin_icon.h"
#include "agent_ctrl/app/tavrin_tray_icon.h"
#include "platform/logging.h"
#include "platform/process/agent_program.h"
#include "platform/process/child_process.h"

namespace {

std::string Text(const wxString& s) { return std::string(s.utf8_str()); }
wxString Wx(const std::string& s) { return wxString::FromUTF8(s); }

}  // namespace

CTavrinDlg::CTavrinDlg(std::unique_ptr<agent_ctrl::LinkOpener> opener,
                       std::shared_ptr<platform::usb::UsbHost> usb_host)
    : wxDialog(nullptr, wxID_ANY, "Quillon Web-Agent Control - Velmora", wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
      opener_(std::move(opener)),
      usb_host_(std::move(usb_host)) {
  SetIcon(TavrinIcon());
  BuildControls();
  // The agent sits beside this program; never the working folder or PATH.
  // When this program's own file cannot be found the path stays empty and
  // every start is refused (and logged) rather than guessed.
  const std::filesystem::path program =
      platform::process::ProgramBesideOurs(platform::process::kWebAgentProgramName);
  logic_ = std::make_unique<agent_ctrl::TavrinDialog>(*this, launcher_, requester_,
                                                      platform::SystemClock(), program);
  if (wxTaskBarIcon::IsAvailable()) tray_ = new TavrinTrayIcon(this);
  logic_->OnInitDialog();
  if (usb_host_) {
    watcher_ = std::make_unique<agent_ctrl::DeviceChangeWatcher>(
        *usb_host_, [this] { logic_->OnDevicesChanged(); });
  }
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Quit(); });
  // Into the tray after 2.5 s, but only when a tray can bring it back.
  if (agent_ctrl::TavrinDialog::HideAfterStart(tray_ != nullptr)) {
    hide_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (!quitting_) Hide();
    });
    hide_timer_.StartOnce(static_cast<int>(agent_ctrl::kHideAfterStartMs));
  }
}

CTavrinDlg::~CTavrinDlg() {
  // Destroy comes from the quit worker's last step; it has ended by now.
  quit_worker_.Join();
  watcher_.reset();
  logic_.reset();
  if (tray_ != nullptr) {
    tray_->RemoveIcon();
    delete tray_;
  }
}

void CTavrinDlg::BuildControls() {
  auto* top = new wxBoxSizer(wxVERTICAL);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto add_button = [&](int id, const char* label, std::function<void()> action) {
    auto* b = new wxButton(this, id, label);
    b->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
    buttons->Add(b, 0, wxALL, 3);
  };
  add_button(kHide, "Hide", [this] { logic_->OnHide(); });
  add_button(kRestart, "Restart", [this] { logic_->OnRestart(); });
  add_button(kResetAgent, "Reset Agent", [this] { logic_->OnResetAgent(); });
  add_button(kQuit, "Quit", [this] { Quit(); });
  // GTK has no system menu to carry the About entry: a button instead.
  add_button(kAbout, "About", [this] {
    wxAboutDialogInfo info;
    info.SetName("Tavrin");
    info.SetVersion("Version 1.0");
    info.SetDescription("Keeps the Quillon web agent running.");
    info.SetCopyright("(C) Velmora");
    info.SetIcon(TavrinIcon());
    wxAboutBox(info, this);
  });
  top->Add(buttons);

  auto* boxes = new wxBoxSizer(wxHORIZONTAL);
  use_https_ = new wxCheckBox(this, kUseHttps, "Use https");
  use_https_->Bind(wxEVT_CHECKBOX,
                   [this](wxCommandEvent& e) { logic_->OnUseHttps(e.IsChecked()); });
  keep_alive_ = new wxCheckBox(this, kKeepAlive, "Keep Alive");
  keep_alive_->Bind(wxEVT_CHECKBOX,
                    [this](wxCommandEvent& e) { logic_->OnKeepAlive(e.IsChecked()); });
  boxes->Add(use_https_, 0, wxALL, 3);
  boxes->Add(keep_alive_, 0, wxALL, 3);
  top->Add(boxes);

  auto* address = new wxBoxSizer(wxHORIZONTAL);
  address_label_ = new wxStaticText(this, kAddress, "http://");
  domain_ = new wxTextCtrl(this, kDomain, "", wxDefaultPosition, wxSize(180, -1));
  domain_->Bind(wxEVT_TEXT,
                [this](wxCommandEvent&) { logic_->OnDomainChanged(Text(domain_->GetValue())); });
  port_ = new wxTextCtrl(this, kPort, "", wxDefaultPosition, wxSize(70, -1), 0,
                         wxTextValidator(wxFILTER_DIGITS));
  port_->SetMaxLength(5);
  port_->Bind(wxEVT_TEXT,
              [this](wxCommandEvent&) { logic_->OnPortChanged(Text(port_->GetValue())); });
  auto* set = new wxButton(this, kSet, "Set");
  set->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { logic_->OnSet(); });
  address->Add(domain_, 0, wxALL, 3);
  address->Add(new wxStaticText(this, wxID_ANY, ":"), 0, wxALIGN_CENTER_VERTICAL);
  address->Add(port_, 0, wxALL, 3);
  address->Add(set, 0, wxALL, 3);
  top->Add(address_label_, 0, wxALL, 3);
  top->Add(address);

  log_ = new wxTextCtrl(this, kLog, "", wxDefaultPosition, wxSize(420, 200),
                        wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
  top->Add(log_, 1, wxEXPAND | wxALL, 3);
  link_ = new wxHyperlinkCtrl(this, kLink, "Sample page", "http://localhost/");
  // The link opens through our opener: an address check and no shell.
  link_->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent& e) { opener_->Open(Text(e.GetURL())); });
  top->Add(link_, 0, wxALL, 3);
  SetSizerAndFit(top);
}

void CTavrinDlg::OnTrayCommand(int id) {
  if (id == agent_ctrl::kMenuExit) {
    Quit();
    return;
  }
  logic_->OnMenuCommand(id);
}

void CTavrinDlg::Quit() {
  if (quitting_) return;
  quitting_ = true;
  hide_timer_.Stop();
  // The user sees Tavrin go at once; the final stop may wait many seconds
  // for an agent that does not close, so it runs off the GUI thread, which
  // keeps its events flowing, and the window goes when it is done.
  Hide();
  if (tray_ != nullptr) tray_->RemoveIcon();
  (void)quit_worker_.Start(
      [this](std::stop_token) {
        // Workers are joined before the final stop, so no start races the
        // close.
        logic_->OnQuit();
        CallAfter([this] { Destroy(); });
      },
      "tavrin-quit");
}

// --- view ------------------------------------------------------------------

void CTavrinDlg::ShowSettings(const std::string& domain, const std::string& port, bool use_https) {
  // ChangeValue, unlike SetValue, raises no change event.
  domain_->ChangeValue(Wx(domain));
  port_->ChangeValue(Wx(port));
  use_https_->SetValue(use_https);
}

void CTavrinDlg::ShowPort(const std::string& port) { port_->ChangeValue(Wx(port)); }

void CTavrinDlg::ShowSampleLink(const std::string& address, const std::string& target) {
  address_label_->SetLabel(Wx(address));
  link_->SetURL(Wx(target));
  link_->Enable(!target.empty());
}

void CTavrinDlg::SetKeepAliveBox(bool on) { keep_alive_->SetValue(on); }

void CTavrinDlg::AppendLogText(const std::string& text) {
  // Worker threads log too: widgets change on the GUI thread only.
  CallAfter([this, text] {
    log_->AppendText(Wx(text));
    platform::LogLine(platform::Logger::kBusiness, platform::LogLevel::kInfo, text);
  });
}

void CTavrinDlg::ShowBalloon(const std::string& text, unsigned timeout_ms) {
  CallAfter([this, text, timeout_ms] {
    if (tray_ == nullptr) return;
    wxNotificationMessage balloon("", Wx(text), this);
    balloon.Show(static_cast<int>(timeout_ms / 1000));
  });
}

void CTavrinDlg::SetDialogVisible(bool visible) {
  Show(visible);
  if (visible) Raise();
}
