/*
 * Captures finger images in a loop on a worker thread until one is good enough for the caller.
 * OnInitDialog starts the worker, whose CaptureSingle writes the outputs and whose return value
 * picks the code the dialog closes with. The commands on the dialog's thread do not end the worker
 * directly: they set m_bAbort, which the loop reads between its steps, and stop the client's
 * capture if one is running. m_csImage guards the pictures and the image that the worker replaces
 * while BuildPaintPlan reads them. Shutdown has to finish before the object goes, as the worker
 * uses its members.
 */
#include "enroll_ui/dialogs/dlg_capture_single.h"

#include "enroll_ui/server/enroll_ui_server.h"
#include "enroll_ui/translate/unicode_text.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;

constexpr const char* kSinglePlaceFinger = "Place your finger on the sensor.";
// A scan stays on view for 500 ms before the next one starts; an accepted one gets these 1000 ms
// on top, 1.5 s in all.
constexpr uint32_t kAcceptedPauseMs = 1000;
constexpr uint32_t kSingleScanPauseMs = 500;

}  // namespace

CDlgCaptureSingle::CDlgCaptureSingle(View& view, const DialogServices& services,
                                     CEnrollUIServer* server,
                                     const CaptureSingleArguments& arguments)
    : DialogBase(view, services.decoder, services.host_folder),
      services_(services),
      m_pServer(server),
      arguments_(arguments),
      worker_(view) {
  const std::string language = Utf16ToUtf8(arguments.language);
  SetLanguage(language);
  services_.translator.LoadMessages(language);
  SetInstructionSetup(
      {kInstruction, 1, "\\img\\CaptureSingleInstruction_%03d.jpg", true, /*drop_centring=*/true});
}

CDlgCaptureSingle::~CDlgCaptureSingle() { Shutdown(); }

std::u16string CDlgCaptureSingle::Translate(std::string_view text) const {
  return services_.translator.Translate(text);
}

void CDlgCaptureSingle::OnInitDialog() {
  std::shared_ptr<const Picture> picture;
  LoadPictureFile("\\img\\CaptureSingleUI_NoFinger.jpg", picture);
  {
    std::lock_guard lock(m_csImage);
    no_finger_ = picture;
  }
  SetInstruction(Translate(kSinglePlaceFinger), 0);
  view_.SetTitle(Translate("Capture(single) Dialog"));
  worker_.Start([this] {
    const int result = CaptureSingle();
    // Enter ends the dialog itself, with IDOK.
    if (!ending_.load()) view_.Close(result == 0 ? IDOK : IDCANCEL);
  });
}

void CDlgCaptureSingle::ResetCapture() {
  m_bCapturing = 0;
  m_bAbort = 0;
  {
    std::lock_guard lock(m_csImage);
    image_.Clear();
  }
  view_.ShowWindow(false);
}

int CDlgCaptureSingle::CaptureSingle() {
  // Cleared before m_bRunning is set, because Abort takes requests once m_bRunning is 1; in the
  // other order a request arriving in between would be wiped.
  m_bAbort = 0;
  m_bRunning = 1;
  struct RunningMark {
    std::atomic<int>& running;
    ~RunningMark() { running = 0; }
  } running_mark{m_bRunning};

  const bool rtl = RightToLeft();
  SetInstruction(Translate(kSinglePlaceFinger), 0);
  bool no_finger_loaded;
  {
    std::lock_guard lock(m_csImage);
    no_finger_loaded = no_finger_ != nullptr;
  }
  if (!no_finger_loaded) {
    std::shared_ptr<const Picture> picture;
    LoadPictureFile("\\img\\ScanUI_NoFinger.jpg", picture);
    std::lock_guard lock(m_csImage);
    no_finger_ = picture;
  }
  view_.SetProgress(kProgress, 0);
  view_.Invalidate();
  m_bCapturing = 0;
  {
    std::lock_guard lock(m_csImage);
    image_.Clear();
  }

  ClientCapture capture;
  for (;;) {
    // An abort that came while no capture ran (during the timeout question
    // or the pause after a scan) ends the procedure here.
    if (m_bAbort.load() != 0) break;
    m_bCapturing = 1;
    view_.SetProgress(kProgress, 0);
    view_.Invalidate();
    const LONG result = capture.Start(m_pServer, CaptureFileName(arguments_.image_path, 0));
    // Tested before the result, so that a capture the user stopped does not go on to ask the
    // timeout question.
    if (m_bAbort.load() != 0) break;
    if (result == kCaptureFailed) {
      const int answer = view_.AskYesNo(
          Translate("Capture timeout!\nDo you want to capture again?"),
          Translate("Received from Capture"), Translate("Yes"), Translate("No"), rtl);
      if (answer != kAnswerYes) break;
      m_bCapturing = 0;
      continue;
    }
    const bool has_image = capture.HasImage();
    if (has_image) {
      std::lock_guard lock(m_csImage);
      image_.Set(capture.image, capture.width, capture.height);
    }
    view_.Invalidate();
    // The quality must lie above the threshold: with 50 asked for, 50 is refused and 51 accepted.
    const bool accepted = capture.qv_quality > arguments_.capture_quality;
    if (!accepted) SetInstruction(Translate("Too poor quality!\nPlace your finger again."), 0);
    view_.SetProgress(kProgress, capture.qv_quality);

    services_.clock.SleepMs(kSingleScanPauseMs);
    m_bCapturing = 0;
    // The last point at which an abort still counts: once the image is copied, one arriving during
    // the final pause no longer changes the result.
    if (m_bAbort.load() != 0) break;
    if (accepted) {
      // Only this capture's own image is handed out; without one the
      // caller gets nothing rather than an empty or an older image.
      if (!has_image) break;
      bool copied;
      {
        std::lock_guard lock(m_csImage);
        copied = CopyByteVariant(*arguments_.image, image_.image());
        if (copied) {
          *arguments_.width = image_.width();
          *arguments_.height = image_.height();
        }
      }
      // A copy that failed leaves the caller nothing: a failure, never
      // success with an empty image.
      if (!copied) break;
      image_written_ = true;
      services_.clock.SleepMs(kAcceptedPauseMs);
      return 0;
    }
  }
  ResetCapture();
  return -1;
}

void CDlgCaptureSingle::Abort() {
  if (m_bRunning.load() == 0) return;
  m_bAbort = 1;
  if (m_bCapturing.load() != 0 && m_pServer != nullptr) m_pServer->CallStopCapture();
}

void CDlgCaptureSingle::OnCommand(int command) {
  if (command == IDCANCEL) {
    // The dialog is not closed here; the worker closes it once CaptureSingle has returned.
    Abort();
  } else if (command == IDOK) {
    // Enter ends the dialog, but never while the worker could still write
    // the caller's outputs.
    ending_ = true;
    Abort();
    worker_.WaitPumping();
    view_.Close(IDOK);
  }
}

void CDlgCaptureSingle::Shutdown() {
  if (worker_.Running()) {
    // The worker may be waiting in the timeout question and reads m_bAbort only after that
    // returns, so the question is dismissed first.
    view_.DismissQuestions();
    Abort();
  }
  worker_.WaitPumping();
}

PaintPlan CDlgCaptureSingle::BuildPaintPlan() const {
  std::lock_guard lock(m_csImage);
  PaintPlan plan;
  AddImageBox(plan, image_, kImageBox, no_finger_);
  if (current_frame() == 0) AddPicture(plan, instruction_pictures_[0], kInstruction);
  return plan;
}

}  // namespace enroll_ui
