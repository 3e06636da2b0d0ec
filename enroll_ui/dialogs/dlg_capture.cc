/*
 * Takes two scans of a finger through the client and hands over their templates once the client
 * finds them similar. CaptureTwoScans is the loop: it shows an instruction, starts a capture,
 * repeats a scan whose quality is too low, compares the two, and on a mismatch takes only the
 * second again. Commands reach it through flags: OnCommand raises m_bAbort, which the loop tests
 * between its steps, while m_bRunning and m_bCapturing tell OnCommand what the loop is doing.
 * Pictures and image boxes are shared with BuildPaintPlan under m_csImage.
 */
#include "enroll_ui/dialogs/dlg_capture.h"

#include "enroll_ui/server/enroll_ui_server.h"

namespace enroll_ui {
namespace {

namespace com = platform::com;

// These texts are passed to Translate as they stand, so editing one also changes what the
// translator is given to look up.
constexpr const char* kPlaceFinger = "Place your finger on the sensor.";
constexpr const char* kFirstScan =
    "Step 2. Fingerprint registration\n\n Place your finger on the sensor.";
constexpr const char* kSecondScan =
    "Fingerprint registration Step 2.\n\n Place the same finger on the sensor again.\n\n >> This "
    "second scan is used to confirm the first scan. ";
constexpr const char* kMatched =
    "Fingerprint registration Step 2.\n\n\n Success to verify fingerprint.";
constexpr const char* kMismatch = "Fingerprint registration Step 2.\n\n\n Maching failed.";
constexpr const char* kRemoveFinger =
    "Fingerprint registration Step 2.\n\n\n Remove your finger from the sensor.";
constexpr const char* kCaptionFiles[2] = {"\\img\\Caption_scan1.jpg", "\\img\\Caption_scan2.jpg"};
constexpr int kProgress[2] = {CDlgCapture::kProgress1, CDlgCapture::kProgress2};
constexpr int kCaptionControls[2] = {CDlgCapture::kCaption1, CDlgCapture::kCaption2};
constexpr int kImageBoxes[2] = {CDlgCapture::kImageBox1, CDlgCapture::kImageBox2};

// Frames of the instruction pictures.
constexpr int kFramePlace = 0;
constexpr int kFramePlaceAgain = 1;
constexpr int kFrameMismatch = 2;
constexpr int kFrameRemove = 3;
constexpr int kFrameMatched = 4;

constexpr uint32_t kScanPauseMs = 500;
constexpr uint32_t kMatchedPauseMs = 1000;

// Hands a VARIANT's array over to `target` (freeing what it held).
void MoveVariant(com::VARIANT& target, com::VARIANT& source) {
  (void)com::VariantClear(&target);
  // Plain assignment leaves both VARIANTs pointing at one array. Resetting the source afterwards
  // makes target the sole owner; otherwise the ClientCapture would free the array a second time.
  target = source;
  com::VariantInit(&source);
}

}  // namespace

CDlgCapture::CDlgCapture(View& view, const DialogServices& services, CEnrollUIServer* server)
    : DialogBase(view, services.decoder, services.host_folder),
      services_(services),
      m_pServer(server) {
  // The 5 covers frames 0 to 4 above. A frame constant added beyond that needs a higher count, or
  // SetInstruction treats it as out of range and shows only text.
  SetInstructionSetup({kInstruction, 5, "\\img\\ScanInstruction_%03d.jpg", true});
  // The abort button must stay at index 0, where the loading and painting code looks for it. Its
  // rectangle is filled in by OnInitDialog.
  buttons_.push_back({kAbortButton, {}, false, false});
}

CDlgCapture::~CDlgCapture() = default;

std::u16string CDlgCapture::Translate(std::string_view text) const {
  return services_.translator.Translate(text);
}

void CDlgCapture::OnInitDialog() {
  {
    std::lock_guard lock(m_csImage);
    buttons_[0].rect = view_.ControlRect(kAbortButton);
  }
  // The language is still empty: these pictures come from the res folder
  // itself; the capture loads the language's own later.
  LoadCaption(0);
  LoadCaption(1);
  SetInstruction(Translate(kPlaceFinger), kFramePlace);
  view_.SetTitle(Translate("Scan Dialog"));
  view_.SetText(kAbortButton, Translate("Abort"));
}

// caption_index_ is the last caption BuildPaintPlan visits, and a failed load leaves it alone. If
// only caption 1 loads, it becomes 1, and the empty slot 0 is skipped when painting.
void CDlgCapture::LoadCaption(size_t index) {
  if (LoadCaptionPicture(kCaptionFiles[index], captions_, index, kCaptionControls[index])) {
    std::lock_guard lock(m_csImage);
    caption_index_ = static_cast<int>(index);
  }
}

void CDlgCapture::ClearDisplayedImage(size_t scan) {
  std::lock_guard lock(m_csImage);
  images_[scan].Clear();
}

// The common exit for an aborted or abandoned procedure. It leaves m_bRunning alone, because the
// guard in CaptureTwoScans lowers that on return.
void CDlgCapture::ResetCapture() {
  m_bCapturing = 0;
  m_bAbort = 0;
  ClearDisplayedImage(0);
  ClearDisplayedImage(1);
  view_.ShowWindow(false);
}

// Each output VARIANT is cleared before it receives its array, so the caller must pass initialised
// ones. Afterwards the caller owns the arrays and the scans hold none of them.
void CDlgCapture::HandOver(std::array<ClientCapture, 2>& scans, VARIANT qv_templates[2],
                           LONG qv_sizes[2], VARIANT iso_templates[2], LONG iso_sizes[2],
                           VARIANT image_records[2], LONG image_sizes[2]) {
  std::lock_guard lock(m_csImage);
  for (size_t i = 0; i < 2; ++i) {
    qv_sizes[i] = scans[i].qv_size;
    iso_sizes[i] = scans[i].iso_size;
    image_sizes[i] = scans[i].images_size;
    MoveVariant(qv_templates[i], scans[i].qv);
    MoveVariant(iso_templates[i], scans[i].iso);
    MoveVariant(image_records[i], scans[i].images);
    images_[i].Clear();
  }
}

// Returns 1 when both scans were accepted and found similar, otherwise 0. The output arrays are
// written only in the first case, so after a 0 they hold what the caller put there.
int CDlgCapture::CaptureTwoScans(LONG threshold, LONG enrolled, LONG maximum, LONG /*unused*/,
                                 VARIANT qv_templates[2], LONG qv_sizes[2],
                                 VARIANT iso_templates[2], LONG iso_sizes[2],
                                 VARIANT image_records[2], LONG image_sizes[2],
                                 const std::u16string& prefix) {
  if (m_pServer == nullptr) return 0;
  const bool rtl = RightToLeft();
  if (enrolled >= maximum) {
    view_.ShowOk(Translate("The number of capture exceeded the predefined limit!"),
                 Translate("Received from Capture"), Translate("OK"), rtl);
    return 0;
  }
  // Lowered before m_bRunning is raised. OnCommand records an abort only while m_bRunning is set,
  // so in the reverse order an abort arriving between the two lines would be wiped out.
  m_bAbort = 0;
  m_bRunning = 1;
  // Lowers m_bRunning on each way out of the function, so the return paths below needn't do it.
  struct RunningMark {
    std::atomic<int>& running;
    ~RunningMark() { running = 0; }
  } running_mark{m_bRunning};

  view_.ShowWindow(true);
  SetInstruction(Translate(kFirstScan), kFramePlace);
  bool no_finger_loaded;
  bool button_loaded;
  {
    // The slots are only looked at under the lock. The loading comes after it is released, because
    // LoadPictureFile locks the same mutex itself.
    std::lock_guard lock(m_csImage);
    no_finger_loaded = no_finger_ != nullptr;
    button_loaded = button_pictures_[0] != nullptr;
  }
  if (!no_finger_loaded) {
    std::shared_ptr<const Picture> picture;
    LoadPictureFile("\\img\\ScanUI_NoFinger.jpg", picture);
    std::lock_guard lock(m_csImage);
    no_finger_ = picture;
  }
  if (!button_loaded) {
    LoadButtonPicture("\\img\\CaptureButton_Abort.jpg", button_pictures_, 0, buttons_[0]);
  }
  for (size_t c = 0; c < 2; ++c) {
    bool empty;
    {
      std::lock_guard lock(m_csImage);
      empty = captions_[c] == nullptr;
    }
    if (empty) LoadCaption(c);
  }
  view_.SetProgress(kProgress1, 0);
  view_.SetProgress(kProgress2, 0);
  view_.Invalidate();

  std::array<ClientCapture, 2> scans;
  std::array<bool, 2> accepted{false, false};
  // The scan being taken: 0 until the first is accepted, then 1 to the end, retakes included.
  size_t i = 0;
  LONG similarity = 0;
  m_bCapturing = 0;
  for (;;) {
    // Reached one pass after the match, once the pauses at the loop's end are over. It comes
    // before the abort test, so an abort during the last pause no longer undoes a match.
    if (accepted[0] && accepted[1] && similarity > 0) {
      HandOver(scans, qv_templates, qv_sizes, iso_templates, iso_sizes, image_records, image_sizes);
      services_.clock.SleepMs(kMatchedPauseMs);
      view_.ShowWindow(false);
      return 1;
    }
    // An abort asked between two captures ends the procedure here.
    if (m_bAbort.load() != 0) {
      ResetCapture();
      return 0;
    }
    m_bCapturing = 1;
    view_.SetProgress(kProgress[i], 0);
    view_.Invalidate();
    if (!accepted[0]) {
      SetInstruction(Translate(kFirstScan), kFramePlace);
    } else if (!accepted[1]) {
      SetInstruction(Translate(kSecondScan), kFramePlaceAgain);
    }
    // With prefix "x" the scans are named "x_0.bmp" and "x_1.bmp"; a repeated scan gets the same
    // name again.
    const LONG result = scans[i].Start(m_pServer, CaptureFileName(prefix, static_cast<int>(i)));
    // Tested before the result, so a capture that was stopped by an abort doesn't bring up the
    // retry question.
    if (m_bAbort.load() != 0) {
      ResetCapture();
      return 0;
    }
    if (result == kCaptureFailed) {
      const int answer = view_.AskYesNo(Translate("Capture failed!\nDo you want to capture again?"),
                                        Translate("Received from Capture"), Translate("Yes"),
                                        Translate("No"), rtl);
      // Yes takes the same scan again, as i and accepted are unchanged; No ends the procedure with
      // 0.
      if (answer == kAnswerYes) {
        m_bCapturing = 0;
        continue;
      }
      if (answer == kAnswerNo) {
        ResetCapture();
        return 0;
      }
    }
    if (scans[i].HasImage()) {
      std::lock_guard lock(m_csImage);
      images_[i].Set(scans[i].image, scans[i].width, scans[i].height);
    }
    (void)com::VariantClear(&scans[i].image);
    view_.Invalidate();

    // The quality must exceed the threshold: at 50, a quality of 50 is refused and 51 accepted. A
    // refused scan leaves i as it is, so the next pass takes it again.
    if (scans[i].qv_quality > threshold) {
      accepted[i] = true;
      if (i == 0) i = 1;
    }
    view_.SetProgress(kProgress1, scans[0].qv_quality);
    view_.SetProgress(kProgress2, scans[1].qv_quality);

    if (accepted[0] && accepted[1]) {
      // Reset before the call, so that if the client writes no value the scans count as a mismatch
      // and no older result is used.
      similarity = 0;
      m_pServer->CallSimilarityCheck(&scans[0].qv, scans[0].qv_size, scans[0].qv_quality,
                                     &scans[1].qv, scans[1].qv_size, scans[1].qv_quality,
                                     &similarity);
      if (similarity > 0) {
        SetInstruction(Translate(kMatched), kFrameMatched);
      } else {
        // Scan 1 stays; scan 2 is taken again.
        i = 1;
        accepted[1] = false;
        ClearDisplayedImage(1);
        SetInstruction(Translate(kMismatch), kFrameMismatch);
      }
    }
    // Keeps the match or mismatch message on screen before the request to remove the finger
    // replaces it.
    services_.clock.SleepMs(kScanPauseMs);
    m_bCapturing = 0;
    if (m_bAbort.load() != 0) {
      ResetCapture();
      return 0;
    }
    SetInstruction(Translate(kRemoveFinger), kFrameRemove);
    services_.clock.SleepMs(kScanPauseMs);
  }
}

void CDlgCapture::OnCommand(int command) {
  switch (command) {
    case IDCANCEL:
      // Kept while the procedure runs, so an abort between two captures is
      // not lost; the client is asked to stop only while it captures.
      if (m_bRunning.load() != 0) {
        // The abort is recorded before the client is stopped, so the loop sees it as soon as the
        // capture returns. The server can't be null here, because m_bRunning is raised only after
        // that check.
        m_bAbort = 1;
        if (m_bCapturing.load() != 0) m_pServer->CallStopCapture();
      }
      break;
    case kAbortButton:
      // Posted as IDCANCEL so that the button, Escape and the close box all end in the branch
      // above.
      view_.PostCommand(IDCANCEL);
      break;
    case IDOK:
      // A modeless window only hides; a running capture goes on.
      view_.Close(IDOK);
      break;
    default:
      break;
  }
}

void CDlgCapture::OnLButtonUp(uint32_t packed_position) {
  // A miss gives an empty optional, which equals no control number, so nothing happens.
  if (HitButton(packed_position) == kAbortButton) OnCommand(kAbortButton);
}

PaintPlan CDlgCapture::BuildPaintPlan() const {
  std::lock_guard lock(m_csImage);
  PaintPlan plan;
  for (size_t i = 0; i < 2; ++i) AddImageBox(plan, images_[i], kImageBoxes[i], no_finger_);
  if (buttons_[0].shown) AddPicture(plan, button_pictures_[0], kAbortButton);
  const int frame = current_frame();
  // The index is in range because SetInstruction stores either -1 or a frame below the setup's
  // count, which is also the number of slots. A frame whose picture didn't load has a null slot
  // and adds no step.
  if (frame >= 0) AddPicture(plan, instruction_pictures_[static_cast<size_t>(frame)], kInstruction);
  for (int c = 0; c <= caption_index_ && c < 2; ++c) {
    AddPicture(plan, captions_[static_cast<size_t>(c)], kCaptionControls[c]);
  }
  return plan;
}

}  // namespace enroll_ui
