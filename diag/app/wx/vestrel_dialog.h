// Vestrel's one dialog on wxWidgets: the three buttons, the list of
// extracted files and the log, shown for a VestrelController. The dialog
// only converts: every button goes to the controller, and the controller's
// view calls come back here.
//
// Left out against the original dialog: the hidden OK and Cancel buttons,
// and the system-menu entry for the About box (GTK dialogs have no system
// menu), which sits on a small button instead.
//
// "Decrypt All files" and the deciphering of picked files run on a worker
// thread, so that a large record never holds the event loop; the buttons
// are off meanwhile, and the view changes the worker makes gather and show
// on the main thread, in order, as it handles events. "Create Log" runs on
// the main thread.
//
// Thread-safety: wx's main thread, except the VestrelView calls, which the
// worker makes too.
#pragma once

#include <wx/dialog.h>
#include <wx/utils.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diag/app/vestrel_controller.h"
#include "platform/thread.h"

class wxButton;
class wxListBox;
class wxTextCtrl;

namespace diag::app {

// Window ids of the controls, as the original dialog numbered them.
inline constexpr int kCreateLogId = 1000;
inline constexpr int kDecryptAllId = 1011;
inline constexpr int kSelectLogFilesId = 1012;
inline constexpr int kFileListId = 1009;
inline constexpr int kLogBoxId = 1010;
inline constexpr int kAboutId = 1016;

class VestrelDialog : public wxDialog, public VestrelView {
 public:
  // `picker` null: the system's file-open dialog.
  VestrelDialog(wxWindow* parent, std::string working_folder,
                std::unique_ptr<FilePicker> picker = nullptr);
  ~VestrelDialog() override;

  VestrelController& Controller() { return *controller_; }

  void ShowLog(const std::string& log) override;
  void AppendLog(const std::string& text) override;
  void ShowList(const std::vector<std::string>& entries, int selected) override;
  void AppendListEntry(const std::string& entry) override;
  // The wait cursor of a handler on the main thread; a worker's run keeps
  // its own.
  void SetBusy(bool busy) override;

  // True while a run is on the worker (main thread).
  bool Working() const { return working_; }

  // Opens the About box modally.
  void ShowAbout();

 private:
  void OnCreateLog(wxCommandEvent& event);
  void OnDecryptAll(wxCommandEvent& event);
  void OnSelectLogFiles(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  void BuildControls();

  // View changes not shown yet, in the order they came.
  struct PendingView {
    bool replace_log = false;
    std::string log;  // the whole new log when replace_log, else text to add
    bool replace_list = false;
    std::vector<std::string> list;  // the whole new list, else entries to add
    int selected = -1;              // with replace_list
    bool select_last = false;       // an entry was added since
  };
  // Applies `change` to the pending view, then shows it: now on the main
  // thread, else through one posted call however many changes come before
  // the main thread gets to it.
  void Queue(const std::function<void(PendingView&)>& change);
  void ShowPending();
  // Runs `job` on the worker with the buttons off and the wait cursor on.
  void RunOnWorker(std::function<void()> job);
  void OnWorkerDone();
  void EnableButtons(bool on);

  std::unique_ptr<FilePicker> picker_;
  std::unique_ptr<VestrelController> controller_;
  wxListBox* file_list_ = nullptr;
  wxTextCtrl* log_box_ = nullptr;
  std::optional<wxBusyCursor> busy_;

  std::mutex pending_mutex_;  // guards pending_ and show_posted_
  PendingView pending_;
  bool show_posted_ = false;
  bool working_ = false;  // main thread only
  // Declared last: destroyed (joined) before anything its run uses.
  platform::Thread worker_;
};

// The system's file-open dialog: several files, "All files (*.*)|*.*".
class WxFilePicker : public FilePicker {
 public:
  explicit WxFilePicker(wxWindow* parent) : parent_(parent) {}
  std::vector<std::string> PickFiles(const std::string& initial_folder) override;

 private:
  wxWindow* parent_;
};

// The About box: icon, "Vestrel, Version 1.0", the maker's notice, OK.
class VestrelAboutDialog : public wxDialog {
 public:
  explicit VestrelAboutDialog(wxWindow* parent);
};

}  // namespace diag::app
