// Vestrel's one dialog on wxWidgets: the three buttons, the list of
// extracted files and the log, shown for a VestrelController. The dialog
// only converts: every button goes to the controller, and the controller's
// view calls come back here.
//
// Left out against the original dialog: the hidden OK and Cancel buttons,
// and the system-menu entry for the About box (GTK dialogs have no system
// menu), which sits on a small button instead.
//
// Thread-safety: wx's main thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/utils.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diag/app/vestrel_controller.h"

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
  void ShowList(const std::vector<std::string>& entries, int selected) override;
  void SetBusy(bool busy) override;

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

  std::unique_ptr<FilePicker> picker_;
  std::unique_ptr<VestrelController> controller_;
  wxListBox* file_list_ = nullptr;
  wxTextCtrl* log_box_ = nullptr;
  std::optional<wxBusyCursor> busy_;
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
