// The four dialogs on wx: their templates (IDs, rectangles in dialog units,
// texts) and the runners the wx host calls for StartUI, VerifyUI and
// CaptureSingleUI. Each runner builds the dialog, hands it to its
// controller, runs it modally and, once the modal loop has ended, waits for
// the controller's worker before anything goes. The wizard's capture window
// is a modeless dialog owned by the wizard, made at its first finger.
//
// Thread-safety: the dialog thread only.
#pragma once

#include "enroll_ui/dialogs/dialog_services.h"
#include "enroll_ui/server/dialog_host.h"
#include "enroll_ui/wx/wx_dialog_host.h"
#include "enroll_ui/wx/wx_template_dialog.h"

namespace enroll_ui {

const DialogTemplate& CaptureTemplate();
const DialogTemplate& EnrollTemplate();
const DialogTemplate& CaptureSingleTemplate();
const DialogTemplate& VerifyTemplate();

// The process's services: the translation table, the system clock, the
// JPEG decoder and the host program's folder.
DialogServices ProcessDialogServices();

int RunEnrollDialog(CEnrollUIServer& server, const EnrollArguments& arguments,
                    const DialogServices& services);
int RunVerifyDialog(CEnrollUIServer& server, const VerifyArguments& arguments,
                    const DialogServices& services);
int RunCaptureSingleDialog(CEnrollUIServer& server, const CaptureSingleArguments& arguments,
                           const DialogServices& services);

// Plugs the three runners into `host`, with `services` (by default the
// process's).
void InstallWxDialogs(WxDialogHost& host);
void InstallWxDialogs(WxDialogHost& host, const DialogServices& services);

}  // namespace enroll_ui
