// The single-capture dialog behind CaptureSingleUI: captures until one has
// an own-format quality above the caller's threshold, shows each image, and
// hands the accepted image (not a template) with its size to the caller.
//
// The caller's image, width and height are written only for an accepted
// capture that brought an image; Result() then is IDOK and nothing else
// is (an accepted capture without an image, Enter during a capture, an
// abort, No to the timeout question all leave the outputs untouched). An
// abort is kept until the procedure ends, also when it comes while the
// timeout question is open.
//
// Thread-safety: CaptureSingle on the worker; commands, OnInitDialog,
// Shutdown and BuildPaintPlan on the dialog's thread.
#pragma once

#include <atomic>

#include "enroll_ui/dialogs/client_capture.h"
#include "enroll_ui/dialogs/dialog_base.h"
#include "enroll_ui/dialogs/dialog_services.h"
#include "enroll_ui/dialogs/dialog_worker.h"
#include "enroll_ui/server/dialog_host.h"

namespace enroll_ui {

class CDlgCaptureSingle final : public DialogBase {
 public:
  static constexpr int kTemplateId = 245;
  static constexpr int kImageBox = 216;
  static constexpr int kProgress = 214;
  static constexpr int kInstruction = 223;

  CDlgCaptureSingle(View& view, const DialogServices& services, CEnrollUIServer* server,
                    const CaptureSingleArguments& arguments);
  ~CDlgCaptureSingle() override;

  // Loads the pictures, sets the texts and starts the worker.
  void OnInitDialog();
  // 0 when an image was accepted and written, -1 otherwise.
  int CaptureSingle();
  void ResetCapture();

  // IDOK, IDCANCEL.
  void OnCommand(int command);
  PaintPlan BuildPaintPlan() const override;
  // After the modal loop: a worker still running is aborted and waited for.
  void Shutdown();

  // kDialogOk when the caller's outputs hold an image, else kDialogCancel.
  int Result() const { return image_written_.load() ? kDialogOk : kDialogCancel; }
  bool Capturing() const { return m_bCapturing.load() != 0; }

 private:
  std::u16string Translate(std::string_view text) const;
  void Abort();

  const DialogServices services_;
  CEnrollUIServer* const m_pServer;
  const CaptureSingleArguments arguments_;
  std::atomic<int> m_bCapturing{0};
  std::atomic<int> m_bRunning{0};
  std::atomic<int> m_bAbort{0};
  std::atomic<bool> image_written_{false};
  std::atomic<bool> ending_{false};
  ImageBox image_;
  std::shared_ptr<const Picture> no_finger_;
  DialogWorker worker_;
};

}  // namespace enroll_ui
