// The logic of Tavrin's dialog and tray icon, without any toolkit: it holds
// the settings the boxes edit, keeps the sample link current, turns button
// and menu commands into agent operations and feeds the log and balloons.
//
// Example (the program's start):
//   TavrinDialog dialog(view, launcher, requester, SystemClock(), program);
//   dialog.OnInitDialog();    // reads server.ini, first start after 500 ms
//   ...
//   dialog.OnQuit();          // joins the workers, stops the agent
//
// Thread-safety: handlers from the user-interface thread; AppendLog from any.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "agent_ctrl/core/agent_controller.h"
#include "agent_ctrl/core/server_ini_file.h"
#include "agent_ctrl/core/tavrin_view.h"

namespace agent_ctrl {

// Tray menu commands.
inline constexpr int kMenuConfig = 32771;
inline constexpr int kMenuRestart = 32772;
inline constexpr int kMenuExit = 32773;
inline constexpr int kMenuStatus = 32774;
inline constexpr int kMenuResetAgent = 32777;

inline constexpr const char* kTrayTooltip =
    "Quillon Web-Agent (Double click to open configuration dialog)";
inline constexpr unsigned kBalloonMs = 10000;
// The dialog goes to the tray this long after start.
inline constexpr unsigned kHideAfterStartMs = 2500;

class TavrinDialog {
 public:
  TavrinDialog(TavrinView& view, AgentLauncher& launcher, ControlRequester& requester,
               platform::Clock& clock, std::filesystem::path program,
               ServerIniFile ini = ServerIniFile(), AgentTimings timings = {});
  ~TavrinDialog();

  // Reads the settings, fills the boxes, switches keep alive on and asks for
  // the first start. A settings file that cannot serve (not a regular file,
  // too large) gives the defaults, and a stored domain or http port that
  // control requests cannot address is replaced by its default; the log
  // says why in either case.
  void OnInitDialog();

  void OnUseHttps(bool checked);
  void OnPortChanged(const std::string& text);
  void OnDomainChanged(const std::string& text);
  void OnKeepAlive(bool on);
  void OnSet();
  void OnRestart() { controller_->PostStartAgent(); }
  void OnResetAgent() { controller_->PostResetAgent(); }
  void OnHide() { view_.SetDialogVisible(false); }
  void OnConfig() { view_.SetDialogVisible(true); }
  // A tray menu command; false for ids without a handler (Status). Exit
  // returns true but leaves closing the window to the caller.
  bool OnMenuCommand(int id);
  void OnDevicesChanged() { controller_->OnDevicesChanged(); }
  // Joins the workers, then stops the agent; the log is off from here on.
  void OnQuit();

  void AppendLog(const std::string& text);
  void UpdateSampleLink();

  // The hide after start only makes sense when a tray icon can show the
  // dialog again.
  static bool HideAfterStart(bool tray_available) { return tray_available; }

  const ServerSettings& Settings() const { return settings_; }
  AgentController& Controller() { return *controller_; }

 private:
  TavrinView& view_;
  ServerIniFile ini_;
  ServerSettings settings_;
  std::atomic<bool> log_enabled_{true};
  std::unique_ptr<AgentController> controller_;
};

}  // namespace agent_ctrl
