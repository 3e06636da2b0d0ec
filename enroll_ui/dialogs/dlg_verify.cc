/*
 * Runs one fingerprint capture at a time on a worker, compares the result with the caller's stored
 * templates and shows the outcome. OnInitDialog loads pictures and texts and then starts
 * VerifyProc; after a match the worker posts IDCANCEL, so the dialog's thread does the closing.
 * m_bCapturing decides whether Abort and IDCANCEL stop the capture or close the dialog. m_csImage
 * guards the image, the pictures and the button flags that both threads use, and end_mutex_ guards
 * ending_. Retry and End wait for the worker before they go on.
 */
#include "enroll_ui/dialogs/dlg_verify.h"

#include <cstdio>

#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/translate/unicode_text.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;

constexpr const char* kVerifyPlaceFinger = "Place your finger on the sensor.";
constexpr const char* kNotEnrolled = "This fingerprint is not an enrolled finger";
constexpr const char* kVerifyButtonFiles[3] = {"\\img\\VerifyButton_Abort.jpg",
                                               "\\img\\VerifyButton_Cancel.jpg",
                                               "\\img\\VerifyButton_Retry.jpg"};
// The frame number becomes three digits of the picture name, so kFrameTimeout asks for
// VerifyInstruction_003.jpg. The values must stay below the frame count 5 that the constructor
// passes to SetInstructionSetup.
constexpr int kVerifyFramePlace = 0;
constexpr int kFrameFound = 1;
constexpr int kFrameNotEnrolled = 2;
constexpr int kFrameTimeout = 3;
constexpr int kFrameAborted = 4;
constexpr uint32_t kFoundPauseMs = 2000;

}  // namespace

CDlgVerify::CDlgVerify(View& view, const DialogServices& services, CEnrollUIServer* server,
                       const VerifyArguments& arguments)
    : DialogBase(view, services.decoder, services.host_folder),
      services_(services),
      m_pServer(server),
      arguments_(arguments),
      worker_(view) {
  const std::string language = Utf16ToUtf8(arguments.language);
  SetLanguage(language);
  services_.translator.LoadMessages(language);
  // The instruction control keeps its size here.
  SetInstructionSetup({kInstruction, 5, "\\img\\VerifyInstruction_%03d.jpg", false});
  // Three picture slots stand on two controls: Abort and Cancel share kAbortButton, and at most
  // one of them is shown at a time. The order must match ButtonIndex, which indexes both buttons_
  // and button_pictures_.
  for (const int control : {kAbortButton, kAbortButton, kRetryButton}) {
    buttons_.push_back({control, {}, false, false});
  }
}

CDlgVerify::~CDlgVerify() { Shutdown(); }

std::u16string CDlgVerify::Translate(std::string_view text) const {
  return services_.translator.Translate(text);
}

// With a finger code set, the coded name comes before the plain one: frame 1 and "ri" give
// VerifyInstruction_001_ri.jpg, then VerifyInstruction_001.jpg. Without a code the plain name is
// the sole candidate.
std::vector<std::string> CDlgVerify::InstructionPictureNames(int frame) const {
  char plain[128];
  std::snprintf(plain, sizeof plain, "\\img\\VerifyInstruction_%03d.jpg", frame);
  if (finger_code_.empty()) return {plain};
  char coded[128];
  std::snprintf(coded, sizeof coded, "\\img\\VerifyInstruction_%03d_%s.jpg", frame,
                finger_code_.c_str());
  return {coded, plain};
}

// finger_code_ is set just while SetInstruction looks up the picture, then cleared so the next
// instruction starts without it. It needs no lock: the dialog's thread comes here only before the
// worker starts or after waiting for it.
void CDlgVerify::SetInstructionFor(const std::u16string& text, int frame, std::string code) {
  finger_code_ = std::move(code);
  SetInstruction(text, frame);
  finger_code_.clear();
}

void CDlgVerify::ClearDisplayedImage() {
  std::lock_guard lock(m_csImage);
  image_.Clear();
}

// Runs on the worker after a failed capture or no match, and on the dialog's thread after Abort,
// so the flags change under m_csImage. The plain Retry control appears only when its picture did
// not load.
void CDlgVerify::ShowCancelAndRetry() {
  bool pictures_loaded;
  {
    std::lock_guard lock(m_csImage);
    buttons_[kAbort].shown = false;
    buttons_[kCancel].shown = button_pictures_[kCancel] != nullptr;
    buttons_[kRetry].shown = button_pictures_[kRetry] != nullptr;
    pictures_loaded = buttons_[kRetry].last_loaded;
  }
  view_.SetText(kAbortButton, Translate("Cancel"));
  if (!pictures_loaded) view_.Show(kRetryButton, true);
  view_.Invalidate();
}

void CDlgVerify::ShowAbort() {
  bool pictures_loaded;
  {
    std::lock_guard lock(m_csImage);
    buttons_[kAbort].shown = button_pictures_[kAbort] != nullptr;
    buttons_[kCancel].shown = false;
    buttons_[kRetry].shown = false;
    pictures_loaded = buttons_[kRetry].last_loaded;
  }
  view_.SetText(kAbortButton, Translate("Abort"));
  if (!pictures_loaded) view_.Show(kRetryButton, false);
  view_.Invalidate();
}

void CDlgVerify::OnInitDialog() {
  std::shared_ptr<const Picture> picture;
  LoadPictureFile("\\img\\VerifyUI_NoFinger.jpg", picture);
  {
    std::lock_guard lock(m_csImage);
    no_finger_ = picture;
  }
  for (size_t i = 0; i < 3; ++i) {
    // A loaded picture stands in for the control, which is then hidden. The rectangle is read
    // after loading because LoadButtonPicture can resize the control.
    const bool loaded = LoadButtonPicture(kVerifyButtonFiles[i], button_pictures_, i, buttons_[i]);
    view_.SetRightToLeft(buttons_[i].control, RightToLeft());
    view_.Show(buttons_[i].control, !loaded);
    std::lock_guard lock(m_csImage);
    buttons_[i].rect = view_.ControlRect(buttons_[i].control);
  }
  {
    std::lock_guard lock(m_csImage);
    buttons_[kAbort].shown = button_pictures_[kAbort] != nullptr;
    buttons_[kCancel].shown = false;
    buttons_[kRetry].shown = false;
  }
  view_.SetText(kRetryButton, Translate("Retry"));
  view_.SetText(kAbortButton, Translate("Abort"));
  view_.Show(kRetryButton, false);
  SetInstructionFor(Translate(kVerifyPlaceFinger), kVerifyFramePlace);
  view_.SetTitle(Translate("Verify Dialog"));
  StartWorker();
}

void CDlgVerify::StartWorker() {
  // Waits for a previous run (Retry right after Abort): one capture at a
  // time reaches the client.
  worker_.Start([this] { (void)VerifyProc(); });
}

int CDlgVerify::VerifyProc() {
  ClearDisplayedImage();
  bool no_finger_loaded;
  {
    std::lock_guard lock(m_csImage);
    no_finger_loaded = no_finger_ != nullptr;
  }
  if (!no_finger_loaded) {
    std::shared_ptr<const Picture> picture;
    LoadPictureFile("\\img\\VerifyUI_NoFinger.jpg", picture);
    std::lock_guard lock(m_csImage);
    no_finger_ = picture;
  }
  view_.SetProgress(kProgress, 0);

  ClientCapture capture;
  // Cleared before m_bCapturing is raised: StopClientCapture is reached only while m_bCapturing is
  // set, so this order keeps the reset from wiping out an abort meant for this capture.
  m_bAbort = 0;
  m_bCapturing = 1;
  SetInstructionFor(Translate(kVerifyPlaceFinger), kVerifyFramePlace);
  const LONG result = capture.Start(m_pServer, arguments_.image_name);
  if (result == kCaptureFailed) {
    ClearDisplayedImage();
    if (m_bAbort.load() != 0) {
      SetInstructionFor(Translate("Capture abort!"), kFrameAborted);
    } else {
      SetInstructionFor(Translate("Capture timeout!"), kFrameTimeout);
    }
    ShowCancelAndRetry();
    m_bCapturing = 0;
    return -1;
  }
  m_bCapturing = 0;
  if (capture.HasImage()) {
    std::lock_guard lock(m_csImage);
    image_.Set(capture.image, capture.width, capture.height);
  }

  VARIANT empty;
  com::VariantInit(&empty);
  VARIANT* probe = &empty;
  LONG probe_size = 0;
  LONG probe_quality = 0;
  // The probe points into `capture`, which therefore has to live until the comparisons are done. A
  // type other than these two leaves an empty VARIANT with size 0 and quality 0.
  if (arguments_.template_type == kTemplateOwnFormat) {
    probe = &capture.qv;
    probe_size = capture.qv_size;
    probe_quality = capture.qv_quality;
  } else if (arguments_.template_type == kTemplateIso) {
    probe = &capture.iso;
    probe_size = capture.iso_size;
    probe_quality = capture.iso_quality;
  }
  view_.SetProgress(kProgress, probe_quality);

  *arguments_.finger_index = -1;
  int found = -1;
  for (size_t slot = 0; slot < kEnrollSlots; ++slot) {
    // Reset for each slot, so a skipped empty slot keeps -1 and cannot pass for a match.
    LONG similarity = -1;
    VARIANT& stored = arguments_.templates[slot];
    if (stored.vt != com::VT_EMPTY && arguments_.template_sizes[slot] != 0) {
      m_pServer->CallSimilarityCheck(probe, probe_size, probe_quality, &stored,
                                     arguments_.template_sizes[slot], probe_quality, &similarity);
    }
    if (similarity > 0) {
      // Two slots belong to one finger: slot 7 gives found 3, which is "left index" in pFPIndex,
      // and the caller receives 4.
      found = static_cast<int>(slot / 2);
      break;
    }
  }
  if (found >= 0) {
    *arguments_.finger_index = found + 1;
    char text[96];
    std::snprintf(text, sizeof text, "This fingerprint is a %s finger",
                  pFPIndex[static_cast<size_t>(found)]);
    SetInstructionFor(services_.translator.Translate(Utf8ToUtf16(text)), kFrameFound,
                      pFPIndex_short[static_cast<size_t>(found)]);
  } else {
    SetInstructionFor(Translate(kNotEnrolled), kFrameNotEnrolled);
    ShowCancelAndRetry();
  }
  view_.Invalidate();
  if (found >= 0) {
    // The pause ends early when the dialog is being ended anyway.
    std::unique_lock lock(end_mutex_);
    const bool ending =
        services_.clock.WaitFor(end_signal_, lock, kFoundPauseMs, [this] { return ending_; });
    // Posted, not called: End waits for the worker, and this code runs on the worker, so a direct
    // call would wait for itself. m_bCapturing is already 0, so the command goes on to close the
    // dialog.
    if (!ending) view_.PostCommand(IDCANCEL);
  }
  return 0;
}

void CDlgVerify::StopClientCapture() {
  if (m_pServer != nullptr) m_pServer->CallStopCapture();
  m_bAbort = 1;
}

void CDlgVerify::OnAbortButton() {
  if (m_bCapturing.load() != 0) {
    StopClientCapture();
    ShowCancelAndRetry();
    return;
  }
  ClearDisplayedImage();
  view_.PostCommand(IDCANCEL);
}

void CDlgVerify::OnRetry() {
  if (ended_) return;
  // The previous worker may still be in the client's capture after an
  // Abort: wait for it first.
  worker_.WaitPumping();
  // Only after the wait: a failing previous run ends with ShowCancelAndRetry, which would undo the
  // Abort layout set here.
  ShowAbort();
  SetInstructionFor(Translate(kVerifyPlaceFinger), kVerifyFramePlace);
  StartWorker();
}

void CDlgVerify::End(int result) {
  {
    std::lock_guard lock(end_mutex_);
    // Set under end_mutex_ before the notify, so the worker either sees it in its predicate or is
    // woken from the pause after a match.
    ending_ = true;
  }
  end_signal_.notify_all();
  worker_.WaitPumping();
  ended_ = true;
  view_.Close(result);
}

void CDlgVerify::OnCommand(int command) {
  if (ended_) return;
  switch (command) {
    case IDCANCEL:
      // During a capture this only stops it and the dialog stays open; an IDCANCEL that arrives
      // once the capture has returned closes it.
      if (m_bCapturing.load() != 0) {
        StopClientCapture();
        return;
      }
      ClearDisplayedImage();
      End(IDCANCEL);
      return;
    case IDOK:
      if (m_bCapturing.load() != 0) {
        StopClientCapture();
      }
      End(IDOK);
      return;
    case kAbortButton:
      OnAbortButton();
      return;
    case kRetryButton:
      OnRetry();
      return;
    default:
      return;
  }
}

void CDlgVerify::OnLButtonUp(uint32_t packed_position) {
  if (ended_) return;
  const std::optional<int> hit = HitButton(packed_position);
  if (hit == kAbortButton) {
    OnAbortButton();
  } else if (hit == kRetryButton) {
    OnRetry();
  }
}

void CDlgVerify::Shutdown() {
  if (worker_.Running()) {
    view_.DismissQuestions();
    if (m_bCapturing.load() != 0) StopClientCapture();
    {
      std::lock_guard lock(end_mutex_);
      ending_ = true;
    }
    end_signal_.notify_all();
  }
  worker_.WaitPumping();
  ended_ = true;
}

PaintPlan CDlgVerify::BuildPaintPlan() const {
  std::lock_guard lock(m_csImage);
  PaintPlan plan;
  AddImageBox(plan, image_, kImageBox, no_finger_);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i].shown) AddPicture(plan, button_pictures_[i], buttons_[i].control);
  }
  const int frame = current_frame();
  if (frame >= 0) AddPicture(plan, instruction_pictures_[static_cast<size_t>(frame)], kInstruction);
  return plan;
}

}  // namespace enroll_ui
