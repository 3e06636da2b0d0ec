// The two-scan capture window in which the enrollment wizard enrolls one
// finger: two captures of the same finger, each accepted only when its
// own-format quality is above the caller's threshold, then compared through
// the client; both samples go to the wizard. The window is modeless, made
// once per wizard and reused for every finger; CaptureTwoScans runs on the
// wizard's worker thread, the commands on the window's thread.
//
// An abort (Escape, the close box, the Abort button) asked while a capture
// runs stops the client's capture; one asked between two captures is kept
// until the procedure ends and ends it at the next step, instead of being
// dropped.
//
// Thread-safety: CaptureTwoScans on one worker at a time; OnInitDialog,
// OnCommand, OnLButtonUp and BuildPaintPlan on the window's thread.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "enroll_ui/dialogs/client_capture.h"
#include "enroll_ui/dialogs/dialog_base.h"
#include "enroll_ui/dialogs/dialog_services.h"
#include "enroll_ui/server/plexwin_server.h"

namespace enroll_ui {

class CDlgCapture final : public DialogBase {
 public:
  static constexpr int kTemplateId = 242;
  static constexpr int kImageBox1 = 216;
  static constexpr int kImageBox2 = 217;
  static constexpr int kProgress1 = 214;
  static constexpr int kProgress2 = 215;
  static constexpr int kInstruction = 223;
  static constexpr int kCaption1 = 241;
  static constexpr int kCaption2 = 242;
  static constexpr int kAbortButton = 226;

  CDlgCapture(View& view, const DialogServices& services, CEnrollUIServer* server);
  ~CDlgCapture() override;

  void OnInitDialog();

  // 1 when both scans were taken and matched (the three output arrays of
  // two elements each then hold the samples), else 0.
  int CaptureTwoScans(LONG threshold, LONG enrolled, LONG maximum, LONG unused,
                      VARIANT qv_templates[2], LONG qv_sizes[2], VARIANT iso_templates[2],
                      LONG iso_sizes[2], VARIANT image_records[2], LONG image_sizes[2],
                      const std::u16string& prefix);
  void ResetCapture();

  // IDOK, IDCANCEL, kAbortButton.
  void OnCommand(int command);
  void OnLButtonUp(uint32_t packed_position);
  PaintPlan BuildPaintPlan() const override;

  bool Capturing() const { return m_bCapturing.load() != 0; }

 private:
  std::u16string Translate(std::string_view text) const;
  void ClearDisplayedImage(size_t scan);
  void LoadCaption(size_t index);
  // Moves both samples into the caller's arrays.
  void HandOver(std::array<ClientCapture, 2>& scans, VARIANT qv_templates[2], LONG qv_sizes[2],
                VARIANT iso_templates[2], LONG iso_sizes[2], VARIANT image_records[2],
                LONG image_sizes[2]);

  const DialogServices services_;
  CEnrollUIServer* const m_pServer;
  // m_bCapturing: the client's capture runs. m_bRunning: CaptureTwoScans
  // runs (an abort is kept for it). m_bAbort: the user asked to stop.
  std::atomic<int> m_bCapturing{0};
  std::atomic<int> m_bRunning{0};
  std::atomic<int> m_bAbort{0};

  std::array<ImageBox, 2> images_;
  PictureSlots captions_{2};
  PictureSlots button_pictures_{1};
  std::shared_ptr<const Picture> no_finger_;
  int caption_index_ = -1;
};

}  // namespace enroll_ui
