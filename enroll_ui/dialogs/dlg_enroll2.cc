/*
 * Lets the user enroll fingers one by one and keeps the caller's template arrays in step with ten
 * checkboxes. A click on a box reaches OnFingerButton, which disables the wizard and starts a
 * worker; EnrollThreadProc runs the two scans in the capture window, copies the samples into the
 * finger's slots and enables the wizard again. OnNext and OnBack switch between choosing fingers
 * and the closing step, where the count of checked fingers decides whether Finish may end the
 * dialog. IDOK and IDCANCEL both end in End, which waits for the worker before it asks, clears or
 * closes.
 */
#include "enroll_ui/dialogs/dlg_enroll2.h"

#include <cstdio>

#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/translate/unicode_text.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;

// A macro rather than a constant, because adjacent string literals are joined at compile time and
// a constexpr pointer could not be extended that way.
#define KIT_STEP1_TEXT                                                                \
  "Step 1. Fingerprint registration.\n\n >> Select the finger you wish to enroll by " \
  "clicking once on the corresponding fingertip."
constexpr const char* kStep1 = KIT_STEP1_TEXT;
// After a finger's capture, and after Back: the same with the way on.
constexpr const char* kStep1AfterCapture =
    KIT_STEP1_TEXT "\n\n >> Click Next to finish fingerprint registration. ";
constexpr const char* kStep1AfterBack =
    KIT_STEP1_TEXT "\n >> Click Next to finish fingerprint registration. ";
#undef KIT_STEP1_TEXT
constexpr const char* kStep3 =
    "Step 3. Fingerprint registration\n\n Fingerprint Enrollment Successfully completed! \n >> "
    "To complete fingerprint registration, click Finish.";
constexpr const char* kButtonFiles[4] = {
    "\\img\\EnrollButton_Next.jpg", "\\img\\EnrollButton_Cancel.jpg",
    "\\img\\EnrollButton_Back.jpg", "\\img\\EnrollButton_Finish.jpg"};

// Each finger owns two neighbouring slots, with fingers counted from 1 and samples from 0: finger
// 3, sample 1 gives 2 * (3 - 1) + 1 = 5, and finger 10, sample 1 gives the last slot, 19.
size_t Slot(int finger, int sample) { return static_cast<size_t>(2 * (finger - 1) + sample); }

bool HoldsBytes(const com::VARIANT& value, LONG size) {
  return com::ByteArrayOf(value) != nullptr && size != 0;
}

void ClearVariant(com::VARIANT& value) {
  // A value of a type no client should pass is dropped rather than freed
  // by guessing.
  if (com::FAILED(com::VariantClear(&value))) com::VariantInit(&value);
}

// The local results of one finger's capture, freed when they go.
struct FingerSamples {
  // All six values are initialised here, so the destructor can clear them even when no capture
  // ran, as when the finger limit was already reached.
  FingerSamples() {
    for (size_t i = 0; i < 2; ++i) {
      for (com::VARIANT* value : {&qv[i], &iso[i], &images[i]}) {
        com::VariantInit(value);
        value->vt = com::VT_ARRAY | com::VT_UI1;
      }
    }
  }
  ~FingerSamples() {
    for (size_t i = 0; i < 2; ++i) {
      for (com::VARIANT* value : {&qv[i], &iso[i], &images[i]}) ClearVariant(*value);
    }
  }
  VARIANT qv[2];
  LONG qv_sizes[2] = {0, 0};
  VARIANT iso[2];
  LONG iso_sizes[2] = {0, 0};
  VARIANT images[2];
  LONG image_sizes[2] = {0, 0};
};

}  // namespace

CDlgEnroll2::CDlgEnroll2(View& view, const DialogServices& services, CEnrollUIServer* server,
                         const EnrollArguments& arguments, CaptureWindowFactory capture_window)
    : DialogBase(view, services.decoder, services.host_folder),
      services_(services),
      m_pServer(server),
      arguments_(arguments),
      make_capture_window_(std::move(capture_window)),
      worker_(view) {
  const std::string language = Utf16ToUtf8(arguments.language);
  SetLanguage(language);
  services_.translator.LoadMessages(language);
  SetInstructionSetup({kInstruction, 3, "\\img\\EnrollInstruction_%03d.jpg", true});
  // The order must match kButtonFiles, since both are walked with the same index. The fourth
  // entry, Finish, sits on the Next control, so a click on either picture ends up in OnNext.
  for (const int control : {kNextButton, kCancelButton, kBackButton, kNextButton}) {
    buttons_.push_back({control, {}, false, false});
  }
}

CDlgEnroll2::~CDlgEnroll2() { Shutdown(); }

std::u16string CDlgEnroll2::Translate(std::string_view text) const {
  return services_.translator.Translate(text);
}

// Changes the stored state and the visible box together; CountChecked and OnNext read the stored
// one. The finger must be 1 to 10, as it is not tested here.
void CDlgEnroll2::SetChecked(int finger, bool checked) {
  checked_[static_cast<size_t>(finger - 1)] = checked;
  view_.SetChecked(nChkBoxID[static_cast<size_t>(finger - 1)], checked);
}

int CDlgEnroll2::CountChecked() const {
  int count = 0;
  for (const auto& checked : checked_) count += checked.load() ? 1 : 0;
  return count;
}

// A finger counts as enrolled only when both samples have both template formats; one missing
// template of the four is enough for false. The images are not looked at.
bool CDlgEnroll2::SlotsHoldTemplates(int finger) const {
  for (int sample = 0; sample < 2; ++sample) {
    const size_t slot = Slot(finger, sample);
    if (!HoldsBytes(arguments_.qv_templates[slot], arguments_.qv_sizes[slot]) ||
        !HoldsBytes(arguments_.iso_templates[slot], arguments_.iso_sizes[slot])) {
      return false;
    }
  }
  return true;
}

void CDlgEnroll2::ClearFingerSlots(int finger) {
  for (int sample = 0; sample < 2; ++sample) {
    const size_t slot = Slot(finger, sample);
    ClearVariant(arguments_.qv_templates[slot]);
    ClearVariant(arguments_.iso_templates[slot]);
    ClearVariant(arguments_.images[slot]);
    arguments_.qv_sizes[slot] = 0;
    arguments_.iso_sizes[slot] = 0;
    arguments_.image_sizes[slot] = 0;
  }
}

void CDlgEnroll2::SetButtonsShown(const ShownButtons& shown) {
  std::lock_guard lock(m_csImage);
  bool wanted[4] = {};
  wanted[kNext] = shown.next;
  wanted[kCancel] = shown.cancel;
  wanted[kBack] = shown.back;
  wanted[kFinish] = shown.finish;
  // A picture that did not load is never "shown": its real button stands
  // in for it, and a click on the empty place does nothing.
  for (size_t i = 0; i < 4; ++i) buttons_[i].shown = wanted[i] && button_pictures_[i] != nullptr;
}

void CDlgEnroll2::OnInitDialog() {
  LoadBackgroundPicture("\\img\\EnrollUI_bg.jpg", background_);
  for (size_t i = 0; i < 4; ++i) {
    if (!LoadButtonPicture(kButtonFiles[i], button_pictures_, i, buttons_[i])) {
      view_.Show(buttons_[i].control, true);
    }
  }
  SetButtonsShown({.next = true, .cancel = true});
  // Comes after the loop, which shows the real Back button when its picture fails to load; the
  // first step has no way back.
  view_.Show(kBackButton, false);
  finish_allowed_ = false;
  SetInstruction(Translate(kStep1), 0);
  // Fingers whose templates the caller already passed in start out checked and count towards the
  // number wanted.
  for (int finger = 1; finger <= 10; ++finger) SetChecked(finger, SlotsHoldTemplates(finger));
  {
    std::lock_guard lock(m_csImage);
    // The first and fourth entries get the same rectangle, because they share the Next control.
    for (PictureButton& button : buttons_) button.rect = view_.ControlRect(button.control);
  }
  view_.SetTitle(Translate("Enroll Dialog"));
  view_.SetText(kBackButton, Translate("Back"));
  view_.SetText(kNextButton, Translate("Next"));
  view_.SetText(kCancelButton, Translate("Cancel"));
}

void CDlgEnroll2::OnFingerButton(int finger) {
  if (finger < 1 || finger > 10) return;
  const int box = nChkBoxID[static_cast<size_t>(finger - 1)];
  if (worker_.Running()) {
    // The wizard is disabled during a capture; a click that slipped
    // through only gets its mark back.
    view_.SetChecked(box, Checked(finger));
    return;
  }
  if (!Checked(finger)) {
    // The click may have marked the box, but a mark stands for samples that reached the caller, so
    // it is taken away until the worker sets it.
    view_.SetChecked(box, false);
    enrolled_count_ = CountChecked();
    StartFingerCapture(finger);
    return;
  }
  const int answer =
      view_.AskYesNo(Translate("Do you want to get a fingerprint again?"), Translate("Retry"),
                     Translate("Yes"), Translate("No"), RightToLeft());
  if (answer == kAnswerYes) {
    SetChecked(finger, false);
    // The old samples go before the new capture starts, so a retry that is aborted or fails leaves
    // the finger unenrolled.
    ClearFingerSlots(finger);
    // Counted after the finger was unchecked, or a retry would hit the limit: with 2 fingers
    // wanted and both enrolled, the count falls to 1 and the capture may run, while a third finger
    // finds 2 >= 2 and is refused.
    enrolled_count_ = CountChecked();
    StartFingerCapture(finger);
  } else {
    view_.SetChecked(box, true);
  }
}

// Runs on the wizard's thread. The finger is stored before the worker starts, because
// EnrollThreadProc reads it from there. The capture window is made at the first capture and kept
// for later ones; if it cannot be made, nothing starts and the wizard stays enabled.
void CDlgEnroll2::StartFingerCapture(int finger) {
  selected_finger_ = finger;
  if (capture_window_ == nullptr) {
    if (!make_capture_window_) return;
    capture_window_ = make_capture_window_(m_pServer);
    if (capture_window_ == nullptr) return;
    capture_window_->dialog().OnInitDialog();
  }
  // Disabled before the worker exists: no command of the wizard can end it
  // while the capture runs.
  view_.EnableWindow(false);
  // If the worker does not start, nothing else would enable the wizard again.
  if (!worker_.Start([this] { EnrollThreadProc(); })) view_.EnableWindow(true);
}

// Body of the worker. The samples are collected in local values first, so the caller's slots are
// touched only after both scans have succeeded. Every way out enables the wizard again, which
// StartFingerCapture disabled.
void CDlgEnroll2::EnrollThreadProc() {
  const int finger = selected_finger_.load();
  if (finger < 1 || finger > 10) {
    view_.EnableWindow(true);
    return;
  }
  FingerSamples samples;
  std::u16string prefix;
  if (!arguments_.image_path.empty()) {
    char number[8];
    // Two digits keep the names equally long: finger 3 gives FP_03 and finger 10 gives FP_10. The
    // text is joined to image_path without a separator, and the result is cut at
    // kMaxCaptureFileName characters.
    std::snprintf(number, sizeof number, "FP_%02d", finger);
    prefix = (arguments_.image_path + Utf8ToUtf16(number)).substr(0, kMaxCaptureFileName);
  }
  CDlgCapture& capture = capture_window_->dialog();
  capture.SetLanguage(language());

  bool captured = false;
  if (enrolled_count_.load() >= arguments_.fingers_wanted) {
    view_.ShowOk(Translate("The number of capture exceeded the predefined limit!"),
                 Translate("Received from Capture"), Translate("OK"), RightToLeft());
  } else {
    captured = capture.CaptureTwoScans(arguments_.capture_quality, enrolled_count_.load(),
                                       arguments_.fingers_wanted, arguments_.templates_wanted,
                                       samples.qv, samples.qv_sizes, samples.iso, samples.iso_sizes,
                                       samples.images, samples.image_sizes, prefix) == 1;
  }

  // The caller's arrays are written before the wizard takes input again.
  if (captured) {
    for (int sample = 0; sample < 2 && captured; ++sample) {
      const size_t slot = Slot(finger, sample);
      captured = CopyByteVariant(arguments_.qv_templates[slot], samples.qv[sample]) &&
                 CopyByteVariant(arguments_.iso_templates[slot], samples.iso[sample]) &&
                 CopyByteVariant(arguments_.images[slot], samples.images[sample]);
      // The sizes are stored even when a copy has just failed; ClearFingerSlots below then sets
      // those of both samples back to 0.
      arguments_.qv_sizes[slot] = samples.qv_sizes[sample];
      arguments_.iso_sizes[slot] = samples.iso_sizes[sample];
      arguments_.image_sizes[slot] = samples.image_sizes[sample];
    }
    // A finger whose samples did not all reach the caller is not enrolled:
    // no checked box stands for empty slots.
    if (!captured) ClearFingerSlots(finger);
  }
  if (captured) {
    SetChecked(finger, true);
    selected_finger_ = -1;
  } else {
    // Reached after an abort, a failed copy and the limit message alike.
    SetChecked(finger, false);
  }
  SetInstruction(Translate(kStep1AfterCapture), 1);
  view_.EnableWindow(true);
}

// Serves both Next and Finish, which share one control. The first press moves to the closing step;
// once finish_allowed_ is set, the next press posts IDCANCEL, and End closes without asking. With
// too few fingers the flag stays false, so pressing Finish again repeats the count and the
// message.
void CDlgEnroll2::OnNext() {
  if (finish_allowed_) {
    view_.PostCommand(IDCANCEL);
    return;
  }
  SetButtonsShown({.cancel = true, .back = true, .finish = true});
  int count = 0;
  for (int finger = 1; finger <= 10; ++finger) {
    const int box = nChkBoxID[static_cast<size_t>(finger - 1)];
    // The boxes become a plain summary: enrolled fingers stay visible but cannot be clicked, the
    // others are hidden.
    view_.Enable(box, false);
    view_.Show(box, Checked(finger));
    count += Checked(finger) ? 1 : 0;
  }
  SetInstruction(Translate(kStep3), 2);
  view_.SetText(kNextButton, Translate("Finish"));
  bool pictures_loaded;
  {
    std::lock_guard lock(m_csImage);
    pictures_loaded = buttons_[kFinish].last_loaded;
  }
  if (!pictures_loaded) view_.Show(kBackButton, true);
  if (count >= arguments_.fingers_wanted) {
    finish_allowed_ = true;
    return;
  }
  // With 2 fingers enrolled of 3 wanted, the second line of the message reads (2/3).
  const std::u16string text = Translate("Not enough number of fingers enrolled!") + u"\n (" +
                              Utf8ToUtf16(std::to_string(count)) + u"/" +
                              Utf8ToUtf16(std::to_string(arguments_.fingers_wanted)) + u")";
  view_.ShowOk(text, Translate("Received from Capture"), Translate("OK"), RightToLeft());
}

void CDlgEnroll2::OnBack() {
  SetButtonsShown({.next = true, .cancel = true});
  for (int finger = 1; finger <= 10; ++finger) {
    const int box = nChkBoxID[static_cast<size_t>(finger - 1)];
    // The marks are worked out again from the caller's slots, the same test as at the start.
    SetChecked(finger, SlotsHoldTemplates(finger));
    view_.Enable(box, true);
    view_.Show(box, true);
  }
  SetInstruction(Translate(kStep1AfterBack), 1);
  view_.Show(kBackButton, false);
  view_.SetText(kNextButton, Translate("Next"));
  // Without this, the next press of Next would close the wizard instead of moving to the closing
  // step, and a cancel would no longer be confirmed.
  finish_allowed_ = false;
}

void CDlgEnroll2::OnCancelButton() {
  // The templates are cleared only once the cancel is confirmed (End).
  cancel_button_pressed_ = true;
  view_.PostCommand(IDCANCEL);
}

void CDlgEnroll2::StopWorker() {
  if (!worker_.Running()) {
    worker_.WaitPumping();
    return;
  }
  // The capture window treats this as an abort and keeps it until its procedure ends, so the wait
  // below does not last through the remaining scans.
  if (capture_window_ != nullptr) capture_window_->dialog().OnCommand(IDCANCEL);
  worker_.WaitPumping();
}

void CDlgEnroll2::End(int result, bool ask) {
  if (ended_) return;
  // Normally the worker has only its last steps left here (the wizard is
  // disabled while it captures); it is waited for before anything ends.
  StopWorker();
  if (ask && !finish_allowed_) {
    const int answer =
        view_.AskYesNo(Translate("Do you want to cancel enrollment process?"), Translate("Cancel"),
                       Translate("Yes"), Translate("No"), RightToLeft());
    if (answer != kAnswerYes) {
      // Forgotten after a No, or a later IDCANCEL from elsewhere would clear the templates as
      // well.
      cancel_button_pressed_ = false;
      return;
    }
  }
  if (cancel_button_pressed_) {
    // Goes over all slots, so templates the caller passed in are dropped along with those captured
    // here.
    for (size_t slot = 0; slot < kEnrollSlots; ++slot) {
      ClearVariant(arguments_.qv_templates[slot]);
      ClearVariant(arguments_.iso_templates[slot]);
      arguments_.qv_sizes[slot] = 0;
      arguments_.iso_sizes[slot] = 0;
    }
  }
  ended_ = true;
  view_.Close(result);
}

// The worker may be waiting in a question of either window, so both are dismissed before it is
// stopped. Setting ended_ makes later commands and a later End do nothing; the view is not closed
// from here.
void CDlgEnroll2::Shutdown() {
  if (worker_.Running()) {
    view_.DismissQuestions();
    if (capture_window_ != nullptr) capture_window_->view().DismissQuestions();
  }
  StopWorker();
  ended_ = true;
}

void CDlgEnroll2::OnCommand(int command) {
  if (ended_) return;
  switch (command) {
    case kNextButton:
      OnNext();
      return;
    case kBackButton:
      OnBack();
      return;
    case kCancelButton:
      OnCancelButton();
      return;
    case IDOK:
      // Ends without a question, unlike IDCANCEL.
      End(IDOK, false);
      return;
    case IDCANCEL:
      End(IDCANCEL, true);
      return;
    default:
      break;
  }
  // The position in nChkBoxID gives the finger: index 3 is finger 4.
  for (size_t i = 0; i < nChkBoxID.size(); ++i) {
    if (nChkBoxID[i] == command) OnFingerButton(static_cast<int>(i) + 1);
  }
}

// Clicks on the picture buttons are sent to the same handlers as the real controls. Finish needs
// no branch, since its entry carries kNextButton.
void CDlgEnroll2::OnLButtonUp(uint32_t packed_position) {
  const std::optional<int> hit = HitButton(packed_position);
  if (!hit) return;
  if (*hit == kCancelButton) {
    OnCancelButton();
  } else if (*hit == kNextButton) {
    OnNext();
  } else if (*hit == kBackButton) {
    OnBack();
  }
}

PaintPlan CDlgEnroll2::BuildPaintPlan() const {
  std::lock_guard lock(m_csImage);
  PaintPlan plan;
  // Added first, so that the buttons and the instruction picture are drawn over it.
  if (background_ != nullptr) {
    DrawStep step;
    step.kind = DrawStep::Kind::kPicture;
    step.control = kClientArea;
    // The client area took the picture's size when it was loaded.
    step.rect = {0, 0, background_->Width(), background_->Height()};
    step.picture = background_;
    step.exclude_children = true;
    plan.push_back(std::move(step));
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i].shown) AddPicture(plan, button_pictures_[i], buttons_[i].control);
  }
  const int frame = current_frame();
  // A negative frame means no instruction picture, and it must not be used as an index.
  if (frame >= 0) AddPicture(plan, instruction_pictures_[static_cast<size_t>(frame)], kInstruction);
  return plan;
}

}  // namespace enroll_ui
