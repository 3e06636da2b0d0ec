/*
 * Carries out a dialog controller's requests on real wx windows. Setters copy their arguments into
 * a closure for OnDialogThread, which runs it at once on wx's main thread or queues it from a
 * worker; a control that is not registered is skipped. Questions go through AskOnDialogThread,
 * which makes a worker wait for the answer. Events go the other way, to the paint plan source and
 * the command handler, both of which may be unset.
 */
#include "enroll_ui/wx/wx_dialog_view.h"

#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/fontenum.h>
#include <wx/msgdlg.h>
// After msgdlg.h: the generic dialog builds on its base class.
#include <wx/generic/msgdlgg.h>
#include <wx/thread.h>

#include <algorithm>
#include <future>
#include <memory>

#include "enroll_ui/translate/unicode_text.h"
#include "enroll_ui/wx/event_pump.h"
#include "enroll_ui/wx/paint_runner.h"

namespace enroll_ui {

// Goes through UTF-8, so the result does not depend on the width of wchar_t.
wxString ToWx(const std::u16string& text) { return wxString::FromUTF8(Utf16ToUtf8(text)); }

namespace {

// The generic message box makes its window only when shown: its layout
// direction is set once the window exists, before it is laid out.
void LayOutRightToLeft(wxGenericMessageDialog& box) {
  box.Bind(wxEVT_INIT_DIALOG, [&box](wxInitDialogEvent& event) {
    box.SetLayoutDirection(wxLayout_RightToLeft);
    event.Skip();
  });
}

}  // namespace

wxFont MakeInstructionFont(int height) {
  // wxFontInfo takes a wxSize as pixels, width first, where a plain number would mean points.
  wxFontInfo info(wxSize(10, height));
  if (wxFontEnumerator::IsValidFacename("Verdana")) {
    info.FaceName("Verdana");
  } else {
    info.Family(wxFONTFAMILY_SWISS);
  }
  return wxFont(info);
}

WxDialogView::WxDialogView(wxDialog& dialog) : dialog_(dialog) {
  dialog_.Bind(wxEVT_PAINT, &WxDialogView::OnPaint, this);
}

void WxDialogView::AddControl(int control, wxWindow& window) {
  // The pointer is borrowed: wx deletes the window with its parent. A second window under the same
  // ID replaces the first.
  controls_[control] = &window;
  if (control == kWizardInstructionControl) {
    // The text over the wizard's background: dark gray. (A transparent
    // background could only be asked for before the control exists.)
    window.SetForegroundColour(wxColour(kInstructionTextColour));
  }
}

wxGauge& WxDialogView::AddProgress(int control, const wxRect& pixels) {
  auto* gauge =
      new wxGauge(&dialog_, control, kProgressRange, pixels.GetPosition(), pixels.GetSize());
  AddControl(control, *gauge);
  return *gauge;
}

wxRect WxDialogView::ToPixels(int x, int y, int width, int height) const {
  return wxRect(dialog_.ConvertDialogToPixels(wxPoint(x, y)),
                dialog_.ConvertDialogToPixels(wxSize(width, height)));
}

void WxDialogView::SetPaintPlanSource(std::function<PaintPlan()> plan) { plan_ = std::move(plan); }

void WxDialogView::OnPaint(wxPaintEvent&) {
  // The paint validates the update region also when nothing is drawn.
  wxPaintDC dc(&dialog_);
  if (plan_) RunPaintPlan(dc, plan_());
}

// A queued call may run after the caller has returned, so callers capture values, not references
// to their parameters. Calls from one worker keep their order; a call made on the main thread runs
// at once, ahead of those still queued.
void WxDialogView::OnDialogThread(std::function<void()> call) {
  if (wxThread::IsMain()) {
    call();
  } else {
    dialog_.CallAfter(std::move(call));
  }
}

int WxDialogView::AskOnDialogThread(std::function<int()> call) {
  if (questions_dismissed_.load()) return kAnswerNo;
  // The main thread must not wait for a queued call that only it can run.
  if (wxThread::IsMain()) return call();
  // Shared, because wx copies the queued functor and a std::promise can only be moved.
  auto request = std::make_shared<std::promise<int>>();
  std::future<int> answer = request->get_future();
  dialog_.CallAfter([this, request, call = std::move(call)] {
    // The flag is read again because DismissQuestions may be called between queueing and running.
    // The promise has to be set on both paths, or the worker would go on waiting.
    request->set_value(questions_dismissed_.load() ? kAnswerNo : call());
  });
  return answer.get();
}

wxWindow* WxDialogView::Find(int control) const {
  const auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : found->second;
}

void WxDialogView::SetTitle(const std::u16string& title) {
  OnDialogThread([this, title] { dialog_.SetTitle(ToWx(title)); });
}

void WxDialogView::SetText(int control, const std::u16string& text) {
  OnDialogThread([this, control, text] {
    if (wxWindow* window = Find(control)) {
      // Template controls keep their size; a static text would otherwise
      // shrink or grow to its new label.
      const wxSize size = window->GetSize();
      window->SetLabel(ToWx(text));
      window->SetSize(size);
    }
  });
}

void WxDialogView::Show(int control, bool shown) {
  OnDialogThread([this, control, shown] {
    if (wxWindow* window = Find(control)) window->Show(shown);
  });
}

void WxDialogView::Enable(int control, bool enabled) {
  OnDialogThread([this, control, enabled] {
    if (wxWindow* window = Find(control)) window->Enable(enabled);
  });
}

void WxDialogView::SetRightToLeft(int control, bool right_to_left) {
  OnDialogThread([this, control, right_to_left] {
    if (wxWindow* window = Find(control)) {
      window->SetLayoutDirection(right_to_left ? wxLayout_RightToLeft : wxLayout_LeftToRight);
    }
  });
}

void WxDialogView::SetCentred(int control, bool centred) {
  OnDialogThread([this, control, centred] {
    if (wxWindow* window = Find(control)) {
      // The alignment bit is cleared first and set again only when asked for, so the other style
      // bits are kept.
      const long style = window->GetWindowStyleFlag() & ~long{wxALIGN_CENTRE_HORIZONTAL};
      window->SetWindowStyleFlag(centred ? style | wxALIGN_CENTRE_HORIZONTAL : style);
      window->Refresh();
    }
  });
}

void WxDialogView::SetProgress(int control, int position) {
  // The gauge's range is 0 to 80: 95 becomes 80 and -3 becomes 0.
  const int clamped = std::clamp(position, 0, kProgressRange);
  OnDialogThread([this, control, clamped] {
    // The cast gives null for a missing control as well as for one that is no gauge.
    if (auto* gauge = dynamic_cast<wxGauge*>(Find(control))) gauge->SetValue(clamped);
  });
}

Rect WxDialogView::ControlRect(int control) const {
  // Read on the dialog's thread only: workers build no plans.
  const wxWindow* window = Find(control);
  if (window == nullptr) return {};
  const wxRect rect = window->GetRect();
  return {rect.x, rect.y, rect.width, rect.height};
}

void WxDialogView::ResizeControl(int control, int width, int height) {
  OnDialogThread([this, control, width, height] {
    if (wxWindow* window = Find(control)) window->SetSize(width, height);
  });
}

void WxDialogView::ResizeClient(int width, int height) {
  OnDialogThread([this, width, height] { dialog_.SetClientSize(width, height); });
}

void WxDialogView::Invalidate() {
  OnDialogThread([this] { dialog_.Refresh(false); });
}

int WxDialogView::AskYesNo(const std::u16string& text, const std::u16string& caption,
                           const std::u16string& yes, const std::u16string& no,
                           bool right_to_left) {
  return AskOnDialogThread([=] {
    wxGenericMessageDialog box(nullptr, ToWx(text), ToWx(caption), wxYES_NO | wxICON_ERROR);
    box.SetYesNoLabels(ToWx(yes), ToWx(no));
    if (right_to_left) LayOutRightToLeft(box);
    // ShowModal runs an event loop of its own, so calls queued by workers still run while the box
    // is open. Any ending other than Yes counts as No.
    return box.ShowModal() == wxID_YES ? kAnswerYes : kAnswerNo;
  });
}

int WxDialogView::ShowOk(const std::u16string& text, const std::u16string& caption,
                         const std::u16string& ok, bool right_to_left) {
  (void)AskOnDialogThread([=] {
    wxGenericMessageDialog box(nullptr, ToWx(text), ToWx(caption), wxOK | wxICON_ERROR);
    box.SetOKLabel(ToWx(ok));
    if (right_to_left) LayOutRightToLeft(box);
    (void)box.ShowModal();
    // Only fills the int AskOnDialogThread expects; ShowOk returns kAnswerOk even when the box was
    // never shown.
    return kAnswerOk;
  });
  return kAnswerOk;
}

void WxDialogView::Close(int result) {
  OnDialogThread([this, result] {
    // EndModal is valid only while the modal loop runs. A modeless dialog is just hidden, not
    // destroyed, and its result goes nowhere.
    if (dialog_.IsModal()) {
      dialog_.EndModal(result);
    } else {
      dialog_.Hide();
    }
  });
}

}  // namespace enroll_ui

namespace enroll_ui {

void WxDialogView::ShowWindow(bool shown) {
  OnDialogThread([this, shown] { dialog_.Show(shown); });
}

void WxDialogView::EnableWindow(bool enabled) {
  OnDialogThread([this, enabled] { dialog_.Enable(enabled); });
}

void WxDialogView::SetChecked(int control, bool checked) {
  OnDialogThread([this, control, checked] {
    if (auto* box = dynamic_cast<wxCheckBox*>(Find(control))) box->SetValue(checked);
  });
}

void WxDialogView::SetCommandHandler(std::function<void(int)> handler) {
  command_handler_ = std::move(handler);
}

void WxDialogView::RunCommand(int command) {
  // Commands that arrive before a handler is set are dropped.
  if (command_handler_) command_handler_(command);
}

void WxDialogView::PostCommand(int command) {
  // Always later, also on the dialog's thread: a posted close request is
  // handled after the handler that posted it has returned.
  dialog_.CallAfter([this, command] { RunCommand(command); });
}

void WxDialogView::WaitPumping(const std::function<bool()>& done) {
  // Rounds repeat until WaitPumpingEvents returns true, so the wait as a whole has no time limit.
  while (!WaitPumpingEvents(platform::SystemClock(), 1000, done)) {
  }
}

// Atomic, since workers read it in AskOnDialogThread. Nothing here sets it back, so the view
// refuses questions for the rest of its life; a box already open is not closed by this.
void WxDialogView::DismissQuestions() { questions_dismissed_ = true; }

}  // namespace enroll_ui
