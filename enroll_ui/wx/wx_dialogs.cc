/*
 * Describes four dialogs as tables and runs three of them modally for the server. Each run
 * function makes a window from its template, builds a controller on the window's view and connects
 * the window's events back to it, then calls OnInitDialog, ShowModal and Shutdown in this order.
 * The fourth, the capture window, comes from a factory given to the enrolment controller and has
 * no modal loop of its own. InstallWxDialogs ties the run functions to the host.
 */
#include "enroll_ui/wx/wx_dialogs.h"

#include <wx/window.h>

#include <optional>

#include "enroll_ui/dialogs/dlg_capture.h"
#include "enroll_ui/dialogs/dlg_capture_single.h"
#include "enroll_ui/dialogs/dlg_enroll2.h"
#include "enroll_ui/dialogs/dlg_verify.h"
#include "enroll_ui/wx/wx_picture.h"
#include "platform/com/host_program.h"

namespace enroll_ui {
namespace {

using Kind = ControlLayout::Kind;

// A dialog's result as the server reads it.
int ModalResult(int ended) { return ended == IDOK ? kDialogOk : kDialogCancel; }

// The wizard's capture window: a modeless dialog over the wizard.
class WxCaptureWindow final : public CaptureWindow {
 public:
  WxCaptureWindow(wxWindow& wizard, const DialogServices& services, CEnrollUIServer* server)
      : window_(new WxTemplateDialog(&wizard, CaptureTemplate())) {
    dialog_.emplace(window_->view(), services, server);
    // The optional holds the controller in place, so this pointer stays good until the reset in
    // the destructor.
    CDlgCapture* dialog = &*dialog_;
    window_->Connect([dialog](int command) { dialog->OnCommand(command); },
                     [dialog](uint32_t position) { dialog->OnLButtonUp(position); },
                     [dialog] { return dialog->BuildPaintPlan(); });
    window_->CentreOnParent();
  }
  ~WxCaptureWindow() override {
    // The controller first (its worker has ended), then its window.
    dialog_.reset();
    // Deleted directly, so the window is gone at once. Deleting a child also takes it off its
    // parent's list, so the wizard does not delete it again.
    delete window_;
  }
  CDlgCapture& dialog() override { return *dialog_; }
  View& view() override { return window_->view(); }

 private:
  WxTemplateDialog* window_;
  std::optional<CDlgCapture> dialog_;
};

}  // namespace

const DialogTemplate& CaptureTemplate() {
  // Built at the first call and kept, so the returned reference stays valid. The two columns span
  // 14 to 127 and 137 to 250, leaving 14 units on either side of the 264 wide dialog; the progress
  // bars start at 136, where the frames end (7 + 129). The last two numbers are the control that
  // gets the instruction font and that font's height in pixels.
  static const DialogTemplate layout{
      "Scan",
      264,
      347,
      {
          {216, Kind::kFrame, 14, 7, 113, 129, "", true},
          {217, Kind::kFrame, 137, 7, 113, 129, "", true},
          {214, Kind::kProgress, 14, 136, 113, 7},
          {215, Kind::kProgress, 137, 136, 113, 7},
          {223, Kind::kStatic, 7, 168, 250, 140, "Put your finger on the sensor"},
          {241, Kind::kStatic, 14, 145, 113, 15, "1st Scan", false, true},
          {242, Kind::kStatic, 137, 145, 113, 15, "2nd Scan", false, true},
          {226, Kind::kButton, 174, 312, 53, 23, "Abort"},
      },
      223,
      26};
  return layout;
}

const DialogTemplate& EnrollTemplate() {
  // There are ten check boxes, 221 and 230 to 238, and AddControl makes them without a label.
  // Button and check box IDs reach the controller's OnCommand unchanged, so they must agree with
  // the ones it handles.
  static const DialogTemplate layout{"Enroll",
                                     339,
                                     378,
                                     {
                                         {202, Kind::kButton, 178, 325, 53, 23, "Next"},
                                         {219, Kind::kStatic, 20, 49, 299, 107, "Static"},
                                         {221, Kind::kCheckBox, 49, 197, 10, 10},
                                         {230, Kind::kCheckBox, 66, 179, 10, 10},
                                         {231, Kind::kCheckBox, 89, 169, 10, 10},
                                         {232, Kind::kCheckBox, 112, 174, 10, 10},
                                         {233, Kind::kCheckBox, 140, 211, 10, 10},
                                         {234, Kind::kCheckBox, 195, 211, 10, 10},
                                         {235, Kind::kCheckBox, 224, 174, 10, 10},
                                         {236, Kind::kCheckBox, 249, 169, 10, 10},
                                         {237, Kind::kCheckBox, 269, 179, 10, 10},
                                         {238, Kind::kCheckBox, 286, 197, 10, 10},
                                         {229, Kind::kButton, 241, 325, 53, 23, "Cancel"},
                                         {239, Kind::kButton, 109, 325, 53, 23, "Back", true},
                                     },
                                     219,
                                     26};
  return layout;
}

const DialogTemplate& CaptureSingleTemplate() {
  // There is no button, so the user's commands come only from the keyboard and the close box. IDs
  // 214, 216 and 223 are the same as in CaptureTemplate, but the instruction font is 24 pixels
  // high, not 26.
  static const DialogTemplate layout{
      "Scan",
      141,
      195,
      {
          {216, Kind::kFrame, 14, 7, 113, 129, "", true},
          {214, Kind::kProgress, 14, 136, 113, 7},
          {223, Kind::kStatic, 7, 145, 127, 43, "Put your finger on the sensor", false, true},
      },
      223,
      24};
  return layout;
}

const DialogTemplate& VerifyTemplate() {
  // Retry spans 20 to 73 and Abort 77 to 130, so widening Retry by more than 4 units makes them
  // overlap.
  static const DialogTemplate layout{
      "Verify",
      150,
      223,
      {
          {-1, Kind::kFrame, 24, 7, 99, 111, "", true},
          {224, Kind::kStatic, 7, 133, 136, 54, "Put your finger on the sensor"},
          {225, Kind::kProgress, 14, 123, 119, 8},
          {226, Kind::kButton, 77, 191, 53, 25, "Abort"},
          {243, Kind::kButton, 20, 191, 53, 25, "Retry"},
      },
      224,
      26};
  return layout;
}

DialogServices ProcessDialogServices() {
  // Made once, at the first call; its constructor registers wx's JPEG handler. The host's runners
  // get here only after wx has started. The other services are fetched at each call.
  static const WxPictureDecoder decoder;
  return {CMessageTranslator::Instance(), platform::SystemClock(), decoder,
          platform::com::HostProgramFolder()};
}

int RunEnrollDialog(CEnrollUIServer& server, const EnrollArguments& arguments,
                    const DialogServices& services) {
  WxTemplateDialog window(wxGetActiveWindow(), EnrollTemplate());
  // Declared after the window and so destroyed before it: the view the controller was built on
  // outlives the controller.
  CDlgEnroll2 wizard(window.view(), services, &server, arguments,
                     [&window, services](CEnrollUIServer* owner) {
                       // The factory refers to the window, which outlives the controller, but
                       // holds its own copy of services.
                       return std::make_unique<WxCaptureWindow>(window, services, owner);
                     });
  window.Connect([&wizard](int command) { wizard.OnCommand(command); },
                 [&wizard](uint32_t position) { wizard.OnLButtonUp(position); },
                 [&wizard] { return wizard.BuildPaintPlan(); });
  window.Centre();
  // The callbacks are connected before this, so a command the controller raises while initialising
  // finds its handler.
  wizard.OnInitDialog();
  const int ended = window.ShowModal();
  wizard.Shutdown();
  return ModalResult(ended);
}

int RunVerifyDialog(CEnrollUIServer& server, const VerifyArguments& arguments,
                    const DialogServices& services) {
  WxTemplateDialog window(wxGetActiveWindow(), VerifyTemplate());
  CDlgVerify dialog(window.view(), services, &server, arguments);
  window.Connect([&dialog](int command) { dialog.OnCommand(command); },
                 [&dialog](uint32_t position) { dialog.OnLButtonUp(position); },
                 [&dialog] { return dialog.BuildPaintPlan(); });
  window.Centre();
  dialog.OnInitDialog();
  const int ended = window.ShowModal();
  dialog.Shutdown();
  // The result is how the modal loop ended, unlike RunCaptureSingleDialog, which asks the
  // controller.
  return ModalResult(ended);
}

int RunCaptureSingleDialog(CEnrollUIServer& server, const CaptureSingleArguments& arguments,
                           const DialogServices& services) {
  WxTemplateDialog window(wxGetActiveWindow(), CaptureSingleTemplate());
  CDlgCaptureSingle dialog(window.view(), services, &server, arguments);
  // The empty function means no mouse handler; OnLeftUp tests for it before passing a click on.
  window.Connect([&dialog](int command) { dialog.OnCommand(command); }, {},
                 [&dialog] { return dialog.BuildPaintPlan(); });
  window.Centre();
  dialog.OnInitDialog();
  (void)window.ShowModal();
  dialog.Shutdown();
  // OK only when the caller's outputs hold an image.
  return dialog.Result();
}

void InstallWxDialogs(WxDialogHost& host) {
  // The services are made at the first dialog, not when the library loads:
  // wx and the translation table are not to be touched that early.
  host.SetEnrollRunner([](CEnrollUIServer& server, const EnrollArguments& arguments) {
    return RunEnrollDialog(server, arguments, ProcessDialogServices());
  });
  host.SetVerifyRunner([](CEnrollUIServer& server, const VerifyArguments& arguments) {
    return RunVerifyDialog(server, arguments, ProcessDialogServices());
  });
  host.SetCaptureSingleRunner([](CEnrollUIServer& server, const CaptureSingleArguments& arguments) {
    return RunCaptureSingleDialog(server, arguments, ProcessDialogServices());
  });
}

// Each runner holds its own copy of services, taken now and not at the first dialog. A later call
// replaces the runners set before.
void InstallWxDialogs(WxDialogHost& host, const DialogServices& services) {
  host.SetEnrollRunner([services](CEnrollUIServer& server, const EnrollArguments& arguments) {
    return RunEnrollDialog(server, arguments, services);
  });
  host.SetVerifyRunner([services](CEnrollUIServer& server, const VerifyArguments& arguments) {
    return RunVerifyDialog(server, arguments, services);
  });
  host.SetCaptureSingleRunner(
      [services](CEnrollUIServer& server, const CaptureSingleArguments& arguments) {
        return RunCaptureSingleDialog(server, arguments, services);
      });
}

}  // namespace enroll_ui
