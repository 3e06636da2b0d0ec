// The enrollment wizard: ten finger boxes over a picture of two hands.
// Clicking a finger runs the two-scan capture of that finger on a worker
// thread; a finger whose two samples matched is checked and its samples are
// written into the caller's arrays at once. The first page chooses fingers,
// the summary page (Next) offers Finish once `nFPsNum` fingers are enrolled.
//
// While a worker runs the wizard is disabled. The worker writes the
// caller's arrays first and enables the wizard last, and the wizard never
// ends before its worker: ending aborts the capture, answers a pending
// question No and waits for the worker. The Cancel button clears the
// own-format and ISO templates only once the user confirmed the cancel.
//
// Thread-safety: commands, OnInitDialog and Shutdown on the wizard's
// thread; the worker touches the arrays only while the wizard is disabled.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "enroll_ui/dialogs/dialog_base.h"
#include "enroll_ui/dialogs/dialog_services.h"
#include "enroll_ui/dialogs/dialog_worker.h"
#include "enroll_ui/dialogs/dlg_capture.h"
#include "enroll_ui/server/dialog_host.h"

namespace enroll_ui {

// The two-scan capture window with its own view, owned by the wizard.
class CaptureWindow {
 public:
  virtual ~CaptureWindow() = default;
  virtual CDlgCapture& dialog() = 0;
  virtual View& view() = 0;
};

class CDlgEnroll2 final : public DialogBase {
 public:
  static constexpr int kTemplateId = 201;
  static constexpr int kNextButton = 202;
  static constexpr int kInstruction = 219;
  static constexpr int kCancelButton = 229;
  static constexpr int kBackButton = 239;
  static constexpr std::array<int, 10> nChkBoxID = {221, 230, 231, 232, 233,
                                                    234, 235, 236, 237, 238};

  // Makes the capture window (on the wizard's thread, at the first finger).
  using CaptureWindowFactory =
      std::function<std::unique_ptr<CaptureWindow>(CEnrollUIServer* server)>;

  CDlgEnroll2(View& view, const DialogServices& services, CEnrollUIServer* server,
              const EnrollArguments& arguments, CaptureWindowFactory capture_window);
  ~CDlgEnroll2() override;

  void OnInitDialog();
  // Commands: 202, 229, 239, the check boxes, IDOK, IDCANCEL.
  void OnCommand(int command);
  void OnLButtonUp(uint32_t packed_position);
  PaintPlan BuildPaintPlan() const override;
  // After the modal loop: a worker still running is aborted and waited for.
  void Shutdown();

  // finger 1..10; the box has toggled.
  void OnFingerButton(int finger);
  void OnNext();
  void OnBack();
  void OnCancelButton();

  bool Checked(int finger) const { return checked_[static_cast<size_t>(finger - 1)].load(); }
  bool WorkerRunning() const { return worker_.Running(); }
  CaptureWindow* capture_window() const { return capture_window_.get(); }

 private:
  enum ButtonIndex : size_t { kNext = 0, kCancel = 1, kBack = 2, kFinish = 3 };

  std::u16string Translate(std::string_view text) const;
  void SetChecked(int finger, bool checked);
  int CountChecked() const;
  bool SlotsHoldTemplates(int finger) const;
  void ClearFingerSlots(int finger);
  // Which picture buttons a page shows.
  struct ShownButtons {
    bool next = false;
    bool cancel = false;
    bool back = false;
    bool finish = false;
  };
  void SetButtonsShown(const ShownButtons& shown);
  void StartFingerCapture(int finger);
  void EnrollThreadProc();
  // Aborts a running capture and waits for the worker.
  void StopWorker();
  // IDOK / IDCANCEL.
  void End(int result, bool ask);

  const DialogServices services_;
  CEnrollUIServer* const m_pServer;
  const EnrollArguments arguments_;
  CaptureWindowFactory make_capture_window_;
  std::unique_ptr<CaptureWindow> capture_window_;

  std::array<std::atomic<bool>, 10> checked_{};
  std::atomic<int> selected_finger_{-1};
  std::atomic<int> enrolled_count_{0};
  bool finish_allowed_ = false;
  bool cancel_button_pressed_ = false;
  bool ended_ = false;
  std::shared_ptr<const Picture> background_;
  PictureSlots button_pictures_{4};
  DialogWorker worker_;
};

}  // namespace enroll_ui
