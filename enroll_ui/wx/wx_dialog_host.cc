/*
 * Each dialog call starts wx if needed, then returns the plugged-in runner's result unchanged.
 */
#include "enroll_ui/wx/wx_dialog_host.h"

#include "enroll_ui/wx/wx_gui.h"

namespace enroll_ui {

bool WxDialogHost::Start() {
  if (!EnsureWxStarted()) return false;
  // Reached only once wx runs, and again at each later dialog.
  module_.MarkGuiStarted();
  return true;
}

int WxDialogHost::RunEnroll(CEnrollUIServer& server, const EnrollArguments& arguments) {
  // Start is tested first, so wx starts even when no runner is set.
  if (!Start() || !enroll_) return kDialogNotCreated;
  return enroll_(server, arguments);
}

int WxDialogHost::RunVerify(CEnrollUIServer& server, const VerifyArguments& arguments) {
  if (!Start() || !verify_) return kDialogNotCreated;
  return verify_(server, arguments);
}

int WxDialogHost::RunCaptureSingle(CEnrollUIServer& server,
                                   const CaptureSingleArguments& arguments) {
  if (!Start() || !single_) return kDialogNotCreated;
  return single_(server, arguments);
}

}  // namespace enroll_ui
