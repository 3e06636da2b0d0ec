// The View of one dialog on a wxDialog: controls are registered by their
// template ID, calls from worker threads are carried to the dialog's thread
// with CallAfter, and a question from a worker is a request the worker
// waits on while the dialog's thread shows it. Paint events draw the
// dialog's paint plan.
//
// Dialog templates give positions in dialog units: ToPixels converts them
// with the dialog's font (wxWindow::ConvertDialogToPixels). Progress bars
// are wxGauge with the range 0..80. The instruction font is Verdana,
// 26 pixels high and 10 wide, or the system's sans font where Verdana is
// missing; control 219 draws its text in the colour 0x404040.
//
// A question from a worker is shown on the dialog's thread; once
// DismissQuestions was called, a question not yet shown answers No without
// showing (a dialog ending while its worker asks leaves nothing behind).
//
// Thread-safety: View functions from any thread; the rest on the dialog's
// thread.
#pragma once

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/gauge.h>

#include <atomic>
#include <functional>
#include <map>

#include "enroll_ui/dialogs/paint_plan.h"
#include "enroll_ui/dialogs/view.h"

namespace enroll_ui {

wxFont MakeInstructionFont(int height = 26);

class WxDialogView final : public View {
 public:
  // `dialog` outlives the view.
  explicit WxDialogView(wxDialog& dialog);

  void AddControl(int control, wxWindow& window);
  // A gauge for progress bars (range 0..80), created at the given pixels.
  wxGauge& AddProgress(int control, const wxRect& pixels);
  wxRect ToPixels(int x, int y, int width, int height) const;

  // Paints draw what `plan` returns (asked on the dialog's thread).
  void SetPaintPlanSource(std::function<PaintPlan()> plan);
  // What a paint would draw now (dialog's thread).
  PaintPlan CurrentPaintPlan() const { return plan_ ? plan_() : PaintPlan{}; }

  // View
  void SetTitle(const std::u16string& title) override;
  void SetText(int control, const std::u16string& text) override;
  void Show(int control, bool shown) override;
  void Enable(int control, bool enabled) override;
  void SetRightToLeft(int control, bool right_to_left) override;
  void SetCentred(int control, bool centred) override;
  void SetProgress(int control, int position) override;
  Rect ControlRect(int control) const override;
  void ResizeControl(int control, int width, int height) override;
  void ResizeClient(int width, int height) override;
  void Invalidate() override;
  int AskYesNo(const std::u16string& text, const std::u16string& caption, const std::u16string& yes,
               const std::u16string& no, bool right_to_left) override;
  int ShowOk(const std::u16string& text, const std::u16string& caption, const std::u16string& ok,
             bool right_to_left) override;
  void Close(int result) override;
  void ShowWindow(bool shown) override;
  void EnableWindow(bool enabled) override;
  void SetChecked(int control, bool checked) override;
  void PostCommand(int command) override;
  void WaitPumping(const std::function<bool()>& done) override;
  void DismissQuestions() override;

  // Where posted commands and the dialog's own commands go (dialog's thread).
  void SetCommandHandler(std::function<void(int)> handler);
  void RunCommand(int command);

 private:
  // Runs `call` on the dialog's thread: now when already there.
  void OnDialogThread(std::function<void()> call);
  // Runs `call` on the dialog's thread and waits for its result, pumping
  // events if the caller is the dialog's thread.
  int AskOnDialogThread(std::function<int()> call);
  wxWindow* Find(int control) const;
  void OnPaint(wxPaintEvent& event);

  wxDialog& dialog_;
  std::map<int, wxWindow*> controls_;
  std::function<PaintPlan()> plan_;
  std::function<void(int)> command_handler_;
  std::atomic<bool> questions_dismissed_{false};
};

wxString ToWx(const std::u16string& text);

}  // namespace enroll_ui
