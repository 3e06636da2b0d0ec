// The verification dialog behind VerifyUI: one capture, the template of the
// requested type as probe, compared through the client with the caller's
// 20 stored templates in slot order; the first match names the finger
// (nFingerIndex 1..10, the dialog ends 2 s later), no match writes -1, a
// failed capture leaves nFingerIndex as the caller preset it. Abort stops
// the capture; Retry starts another one, but only once the previous worker
// has returned, so the client never has two captures outstanding.
//
// Thread-safety: VerifyProc on the worker; commands, OnInitDialog,
// Shutdown and BuildPaintPlan on the dialog's thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "enroll_ui/dialogs/client_capture.h"
#include "enroll_ui/dialogs/dialog_base.h"
#include "enroll_ui/dialogs/dialog_services.h"
#include "enroll_ui/dialogs/dialog_worker.h"
#include "enroll_ui/server/dialog_host.h"

namespace enroll_ui {

class CDlgVerify final : public DialogBase {
 public:
  static constexpr int kTemplateId = 244;
  static constexpr int kImageBox = -1;
  static constexpr int kInstruction = 224;
  static constexpr int kProgress = 225;
  static constexpr int kAbortButton = 226;
  static constexpr int kRetryButton = 243;
  static constexpr LONG kTemplateOwnFormat = 2001;
  static constexpr LONG kTemplateIso = 2002;

  static constexpr std::array<const char*, 10> pFPIndex = {
      "left little", "left ring",   "left middle",  "left index", "left thumb",
      "right thumb", "right index", "right middle", "right ring", "right little"};
  static constexpr std::array<const char*, 10> pFPIndex_short = {"ll", "lr", "lm", "li", "lt",
                                                                 "rt", "ri", "rm", "rr", "rl"};

  CDlgVerify(View& view, const DialogServices& services, CEnrollUIServer* server,
             const VerifyArguments& arguments);
  ~CDlgVerify() override;

  // Loads the pictures, sets the texts and starts the worker.
  void OnInitDialog();
  // 0 after a capture, -1 when the capture failed.
  int VerifyProc();

  // IDOK, IDCANCEL, kAbortButton, kRetryButton.
  void OnCommand(int command);
  void OnLButtonUp(uint32_t packed_position);
  void OnAbortButton();
  void OnRetry();
  PaintPlan BuildPaintPlan() const override;
  // After the modal loop: a worker still running is aborted and waited for.
  void Shutdown();

  bool Capturing() const { return m_bCapturing.load() != 0; }
  bool WorkerRunning() const { return worker_.Running(); }

 protected:
  std::vector<std::string> InstructionPictureNames(int frame) const override;

 private:
  enum ButtonIndex : size_t { kAbort = 0, kCancel = 1, kRetry = 2 };

  std::u16string Translate(std::string_view text) const;
  void SetInstructionFor(const std::u16string& text, int frame, std::string code = {});
  void ShowCancelAndRetry();
  void ShowAbort();
  void ClearDisplayedImage();
  void StartWorker();
  // StopCapture to the client, and the abort noted for the worker.
  void StopClientCapture();
  void End(int result);

  const DialogServices services_;
  CEnrollUIServer* const m_pServer;
  const VerifyArguments arguments_;
  std::atomic<int> m_bCapturing{0};
  std::atomic<int> m_bAbort{0};
  ImageBox image_;
  std::shared_ptr<const Picture> no_finger_;
  PictureSlots button_pictures_{3};
  // The finger code the instruction picture is looked up with (worker).
  std::string finger_code_;
  // Ends the pause after a match early when the dialog ends.
  std::mutex end_mutex_;
  std::condition_variable_any end_signal_;
  bool ending_ = false;
  bool ended_ = false;
  DialogWorker worker_;
};

}  // namespace enroll_ui
