// The server's dialogs on wx: each dialog method first makes sure wx runs
// on the calling thread (starting it when the host has none), then runs the
// dialog. Without a display wx cannot start and no dialog is created. Once
// wx runs, the module is pinned: wx cannot be started twice in a process,
// so the library must not be unloaded.
//
// The dialog classes plug in as runners; a dialog without a runner is not
// created.
//
// Thread-safety: Run* on the dialog thread (the server enforces it).
#pragma once

#include <functional>

#include "enroll_ui/server/dialog_host.h"
#include "enroll_ui/server/plexwin_module.h"

namespace enroll_ui {

class WxDialogHost final : public DialogHost {
 public:
  using EnrollRunner = std::function<int(CEnrollUIServer&, const EnrollArguments&)>;
  using VerifyRunner = std::function<int(CEnrollUIServer&, const VerifyArguments&)>;
  using CaptureSingleRunner = std::function<int(CEnrollUIServer&, const CaptureSingleArguments&)>;

  explicit WxDialogHost(PlexwinModule& module) : module_(module) {}

  void SetEnrollRunner(EnrollRunner runner) { enroll_ = std::move(runner); }
  void SetVerifyRunner(VerifyRunner runner) { verify_ = std::move(runner); }
  void SetCaptureSingleRunner(CaptureSingleRunner runner) { single_ = std::move(runner); }

  int RunEnroll(CEnrollUIServer& server, const EnrollArguments& arguments) override;
  int RunVerify(CEnrollUIServer& server, const VerifyArguments& arguments) override;
  int RunCaptureSingle(CEnrollUIServer& server, const CaptureSingleArguments& arguments) override;

 private:
  bool Start();

  PlexwinModule& module_;
  EnrollRunner enroll_;
  VerifyRunner verify_;
  CaptureSingleRunner single_;
};

}  // namespace enroll_ui
