// What the tray dialog's logic needs of its window, so the logic runs
// headless in tests and behind wxWidgets in the program. Calls may come from
// worker threads (log lines); a window implementation moves them to its own
// thread.
#pragma once

#include <string>

namespace agent_ctrl {

class TavrinView {
 public:
  virtual ~TavrinView() = default;
  // Fills the boxes without raising their change handlers.
  virtual void ShowSettings(const std::string& domain, const std::string& port, bool use_https) = 0;
  virtual void ShowPort(const std::string& port) = 0;
  // The sample-page address for the label, and the link target; an empty
  // target disables the link (the address is not a plain host and port).
  virtual void ShowSampleLink(const std::string& address, const std::string& target) = 0;
  virtual void SetKeepAliveBox(bool on) = 0;
  virtual void AppendLogText(const std::string& text) = 0;
  virtual void ShowBalloon(const std::string& text, unsigned timeout_ms) = 0;
  virtual void SetDialogVisible(bool visible) = 0;
};

}  // namespace agent_ctrl
