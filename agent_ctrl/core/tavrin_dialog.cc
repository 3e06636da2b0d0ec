#include "agent_ctrl/core/tavrin_dialog.h"

#include "agent_ctrl/core/control_url.h"

namespace agent_ctrl {
namespace {

// A stored domain or http port that the control requests cannot address is
// refused as the Set button refuses it, with the same reason in the log.
// Its default takes its place: the agent reads the file itself, but an
// agent that answers on the loopback name still gets its close and reset
// requests, instead of a stop that waits out the stop wait and kills it.
// The file stays as it is until Set writes it.
std::string RefuseUnusableAddress(ServerSettings& settings) {
  const ServerSettings defaults;
  std::string log;
  if (!IsPlainHost(settings.domain)) {
    log += AddressProblem(settings.domain, defaults.http_port);
    settings.domain = defaults.domain;
    log += "Control requests go to " + settings.domain + " instead\n";
  }
  if (!ParsePort(settings.http_port)) {
    log += AddressProblem(settings.domain, settings.http_port);
    settings.http_port = defaults.http_port;
    log += "Control requests go to port " + settings.http_port + " instead\n";
  }
  return log;
}

}  // namespace

TavrinDialog::TavrinDialog(TavrinView& view, AgentLauncher& launcher, ControlRequester& requester,
                           platform::Clock& clock, std::filesystem::path program, ServerIniFile ini,
                           AgentTimings timings)
    : view_(view),
      ini_(std::move(ini)),
      controller_(std::make_unique<AgentController>(
          launcher, requester, clock, [this](const std::string& text) { AppendLog(text); },
          std::move(program), ServerSettings(), timings)) {}

TavrinDialog::~TavrinDialog() { OnQuit(); }

void TavrinDialog::OnInitDialog() {
  ServerIniRead read = ini_.Load();
  if (!read.problem.empty()) AppendLog(read.problem);
  if (const std::string refused = RefuseUnusableAddress(read.settings); !refused.empty()) {
    AppendLog(refused);
  }
  settings_ = std::move(read.settings);
  controller_->SetSettings(settings_);
  // Filling the boxes leaves both ports as read.
  view_.ShowSettings(settings_.domain,
                     settings_.use_https ? settings_.https_port : settings_.http_port,
                     settings_.use_https);
  UpdateSampleLink();
  view_.SetKeepAliveBox(true);
  controller_->Begin();
}

void TavrinDialog::OnUseHttps(bool checked) {
  settings_.use_https = checked;
  settings_.type = checked ? "https" : "http";
  view_.ShowPort(checked ? settings_.https_port : settings_.http_port);
  controller_->SetSettings(settings_);
  UpdateSampleLink();
}

void TavrinDialog::OnPortChanged(const std::string& text) {
  (settings_.use_https ? settings_.https_port : settings_.http_port) = text;
  controller_->SetSettings(settings_);
  UpdateSampleLink();
}

void TavrinDialog::OnDomainChanged(const std::string& text) {
  settings_.domain = text;
  controller_->SetSettings(settings_);
  UpdateSampleLink();
}

void TavrinDialog::OnKeepAlive(bool on) {
  controller_->SetKeepAlive(on);
  if (on) controller_->PostCheckAgent();
}

void TavrinDialog::OnSet() { (void)controller_->SaveServerIni(settings_, ini_); }

bool TavrinDialog::OnMenuCommand(int id) {
  switch (id) {
    case kMenuConfig:
      OnConfig();
      return true;
    case kMenuRestart:
      OnRestart();
      return true;
    case kMenuResetAgent:
      OnResetAgent();
      return true;
    case kMenuExit:
      return true;
    default:
      return false;
  }
}

void TavrinDialog::OnQuit() {
  log_enabled_ = false;
  controller_->Shutdown();
}

void TavrinDialog::AppendLog(const std::string& text) {
  if (!log_enabled_) return;
  view_.AppendLogText(text);
  view_.ShowBalloon(text, kBalloonMs);
}

void TavrinDialog::UpdateSampleLink() {
  const std::string& port = settings_.type == "https" ? settings_.https_port : settings_.http_port;
  const std::string address =
      settings_.type + "://" + settings_.domain + ":" + port + "/index.html";
  const auto target = ControlUrl(settings_.domain, port, "/index.html", settings_.type);
  view_.ShowSampleLink(address, target.value_or(""));
}

}  // namespace agent_ctrl
