/*
 * Draws the dialog and connects the controller to the wx widgets. "Create Log" calls the
 * controller directly, while the deciphering buttons hand their work to RunOnWorker. The
 * controller answers through the view methods, which record each change in pending_ under
 * pending_mutex_; ShowPending then applies the changes to the widgets on the main thread. While
 * working_ is set, the controller belongs to the worker and no handler here starts another run.
 */
#include "diag/app/wx/vestrel_dialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/thread.h>

#include <system_error>
#include <utility>

namespace diag::app {
namespace {

// The log and device texts are 8-bit; what is not UTF-8 shows byte by byte.
// GTK draws a carriage return as a glyph, so line ends become plain ones.
wxString ToDisplay(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text)
    if (c != '\r') plain.push_back(c);
  wxString shown = wxString::FromUTF8(plain.data(), plain.size());
  // FromUTF8 returns an empty string for bytes that are not valid UTF-8, so an empty result from
  // non-empty input selects the fallback. One bad byte switches the whole piece, not just that
  // byte.
  if (shown.empty() && !plain.empty()) shown = wxString::From8BitData(plain.data(), plain.size());
  return shown;
}

wxIcon AppIcon() {
  return wxArtProvider::GetIcon(wxART_HARDDISK, wxART_FRAME_ICON, wxSize(32, 32));
}

}  // namespace

VestrelDialog::VestrelDialog(wxWindow* parent, std::string working_folder,
                             std::unique_ptr<FilePicker> picker)
    : wxDialog(parent, wxID_ANY, "Vestrel", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX),
      picker_(picker ? std::move(picker) : std::make_unique<WxFilePicker>(this)) {
  BuildControls();
  SetIcon(AppIcon());
  // The controller holds references to the dialog and to *picker_, so both must outlive it.
  controller_ = std::make_unique<VestrelController>(*this, *picker_, std::move(working_folder));
  Bind(wxEVT_BUTTON, &VestrelDialog::OnCreateLog, this, kCreateLogId);
  Bind(wxEVT_BUTTON, &VestrelDialog::OnDecryptAll, this, kDecryptAllId);
  Bind(wxEVT_BUTTON, &VestrelDialog::OnSelectLogFiles, this, kSelectLogFilesId);
  Bind(wxEVT_BUTTON, &VestrelDialog::OnAbout, this, kAboutId);
  Bind(wxEVT_CHAR_HOOK, &VestrelDialog::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &VestrelDialog::OnClose, this);
  // Start shows its text at once, since this is the main thread; the controls must therefore exist
  // by now.
  controller_->Start();
}

// A run cannot be cut short: the dialog waits for it, so that nothing it
// uses goes away under it. What it posted meanwhile goes with the dialog.
VestrelDialog::~VestrelDialog() { worker_.Join(); }

void VestrelDialog::BuildControls() {
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(new wxButton(this, kCreateLogId, "Create Log"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, kDecryptAllId, "Decrypt All files"), 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, kSelectLogFilesId, "Select Log Files"), 0, wxRIGHT, 6);
  buttons->AddStretchSpacer();
  buttons->Add(new wxButton(this, kAboutId, "About Vestrel...", wxDefaultPosition, wxDefaultSize,
                            wxBU_EXACTFIT));

  // GTK sizes the list's horizontal extent itself from its widest entry.
  file_list_ = new wxListBox(this, kFileListId, wxDefaultPosition, wxSize(560, 120), 0, nullptr,
                             wxLB_SINGLE | wxLB_HSCROLL | wxLB_NEEDED_SB);
  log_box_ = new wxTextCtrl(this, kLogBoxId, wxEmptyString, wxDefaultPosition, wxSize(560, 260),
                            wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);

  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(buttons, 0, wxEXPAND | wxALL, 8);
  column->Add(new wxStaticText(this, wxID_ANY, "Extracted file list"), 0, wxLEFT | wxRIGHT, 8);
  column->Add(file_list_, 1, wxEXPAND | wxALL, 8);
  column->Add(log_box_, 2, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizerAndFit(column);
}

// Drops queued appends, which the new log would replace anyway. Later appends join the new text:
// "x", then ShowLog(""), then "y" shows just "y".
void VestrelDialog::ShowLog(const std::string& log) {
  Queue([&log](PendingView& p) {
    p.replace_log = true;
    p.log = log;
  });
}

void VestrelDialog::AppendLog(const std::string& text) {
  Queue([&text](PendingView& p) { p.log += text; });
}

// An append queued earlier belonged to the old list, so its select_last is cleared; an append
// after this sets it again and overrides `selected`.
void VestrelDialog::ShowList(const std::vector<std::string>& entries, int selected) {
  Queue([&](PendingView& p) {
    p.replace_list = true;
    p.list = entries;
    p.selected = selected;
    p.select_last = false;
  });
}

void VestrelDialog::AppendListEntry(const std::string& entry) {
  Queue([&entry](PendingView& p) {
    p.list.push_back(entry);
    p.select_last = true;
  });
}

void VestrelDialog::SetBusy(bool busy) {
  // wx's cursor belongs to the main thread; a worker's run has its own.
  if (!wxIsMainThread()) return;
  if (busy) {
    busy_.emplace();
  } else {
    busy_.reset();
  }
}

// Records a change, then shows it: at once on the main thread, otherwise through a posted
// ShowPending. While one post is outstanding show_posted_ stays true, so a thousand chunks queued
// before it runs share one event and one widget update.
void VestrelDialog::Queue(const std::function<void(PendingView&)>& change) {
  bool post = false;
  {
    std::lock_guard lock(pending_mutex_);
    change(pending_);
    if (!wxIsMainThread() && !show_posted_) post = show_posted_ = true;
  }
  // The lock is released by now, because ShowPending takes the same mutex.
  if (wxIsMainThread()) {
    ShowPending();
  } else if (post) {
    CallAfter([this] { ShowPending(); });
  }
}

void VestrelDialog::ShowPending() {
  PendingView p;
  {
    std::lock_guard lock(pending_mutex_);
    // Taking the changes and clearing the flag under one lock loses nothing: a change made before
    // it is in `p`, and one made after it posts anew. The widgets are then updated without holding
    // up the worker.
    std::swap(p, pending_);
    show_posted_ = false;
  }
  if (p.replace_log) {
    log_box_->ChangeValue(ToDisplay(p.log));
  } else if (!p.log.empty()) {
    log_box_->AppendText(ToDisplay(p.log));
  }
  if (p.replace_log || !p.log.empty()) {
    // Kept at its last line, as the log grows.
    log_box_->SetInsertionPointEnd();
    log_box_->ShowPosition(log_box_->GetLastPosition());
  }
  wxArrayString items;
  for (const std::string& entry : p.list) items.Add(ToDisplay(entry));
  if (p.replace_list) {
    file_list_->Set(items);
  } else if (!items.empty()) {
    file_list_->Append(items);
  }
  const int count = static_cast<int>(file_list_->GetCount());
  // With two entries appended to three, count is 5 and index 4 is selected. A change to the log
  // alone gives -1 and leaves the selection as it is.
  const int selected = p.select_last ? count - 1 : p.replace_list ? p.selected : -1;
  if (selected >= 0 && selected < count) {
    file_list_->SetSelection(selected);
    file_list_->EnsureVisible(selected);
  }
}

// Call on the main thread. A request made during a run is dropped, not queued.
void VestrelDialog::RunOnWorker(std::function<void()> job) {
  if (working_) return;
  worker_.Join();  // the last run ended by itself
  working_ = true;
  EnableButtons(false);
  busy_.emplace();
  bool started = false;
  try {
    // The thread gets its own copy of `job`, since this method returns while the run goes on.
    started = worker_.Start(
        [this, job](std::stop_token) {
          job();
          // Posted after the run's last view change, so it shows first.
          CallAfter([this] { OnWorkerDone(); });
        },
        "vestrel-run");
  } catch (const std::system_error&) {
    started = false;
  }
  if (!started) {
    // No thread to be had: the run goes on here, as it always could.
    job();
    OnWorkerDone();
  }
}

// Has to run on the main thread: it touches widgets, and the worker cannot join itself. The
// buttons come back last, so once they are enabled everything the run changed is on screen and the
// next run can start.
void VestrelDialog::OnWorkerDone() {
  ShowPending();
  worker_.Join();
  working_ = false;
  // In the fallback without a thread, SetBusy(false) may already have cleared this; a second reset
  // does nothing.
  busy_.reset();
  EnableButtons(true);
}

// The About button is left out and stays usable during a run.
void VestrelDialog::EnableButtons(bool on) {
  for (int id : {kCreateLogId, kDecryptAllId, kSelectLogFilesId}) {
    if (wxWindow* button = FindWindow(id)) button->Enable(on);
  }
}

void VestrelDialog::ShowAbout() {
  VestrelAboutDialog about(this);
  about.ShowModal();
}

void VestrelDialog::OnCreateLog(wxCommandEvent& /*event*/) {
  if (!working_) controller_->CreateLog();
}

void VestrelDialog::OnDecryptAll(wxCommandEvent& /*event*/) {
  RunOnWorker([this] { controller_->DecryptAll(); });
}

void VestrelDialog::OnSelectLogFiles(wxCommandEvent& /*event*/) {
  // Tested before the picker opens, so that nobody chooses files for a run that RunOnWorker would
  // drop.
  if (working_) return;
  // The picker is a window: it opens here; only the deciphering moves.
  std::vector<std::string> paths = picker_->PickFiles(controller_->WorkingFolder());
  if (paths.empty()) return;
  RunOnWorker([this, paths = std::move(paths)] { controller_->DecryptFiles(paths); });
}
void VestrelDialog::OnAbout(wxCommandEvent& /*event*/) { ShowAbout(); }

void VestrelDialog::OnCharHook(wxKeyEvent& event) {
  // Esc ends the dialog (there is no Cancel button for wx to press).
  if (event.GetKeyCode() == WXK_ESCAPE) {
    Close();
    return;
  }
  // Without Skip, the other keys would stop here and not reach the control that has the focus.
  event.Skip();
}

// Closing does not destroy the dialog: a modal one returns wxID_CANCEL to its caller, any other is
// hidden until its owner destroys it. A run in progress carries on.
void VestrelDialog::OnClose(wxCloseEvent& /*event*/) {
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  } else {
    Hide();
  }
}

std::vector<std::string> WxFilePicker::PickFiles(const std::string& initial_folder) {
  wxFileDialog dialog(parent_, "Select Log Files", wxString::FromUTF8(initial_folder),
                      wxEmptyString, "All files (*.*)|*.*",
                      wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return {};
  wxArrayString paths;
  dialog.GetPaths(paths);
  std::vector<std::string> chosen;
  // Paths go back as UTF-8, the encoding in which `initial_folder` came in.
  for (const wxString& path : paths) chosen.push_back(path.utf8_string());
  return chosen;
}

VestrelAboutDialog::VestrelAboutDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About Vestrel") {
  auto* texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(new wxStaticText(this, wxID_ANY, "Vestrel, Version 1.0"), 0, wxBOTTOM, 6);
  texts->Add(new wxStaticText(this, wxID_ANY, "Copyright (C) Velmora. All rights reserved."));
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(this, wxID_ANY,
                              wxArtProvider::GetBitmap(wxART_HARDDISK, wxART_MESSAGE_BOX)),
           0, wxRIGHT, 12);
  row->Add(texts, 1);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row, 0, wxALL, 12);
  // wxDialog itself ends the modal box for a button with wxID_OK, so no handler is bound.
  column->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM,
              12);
  SetSizerAndFit(column);
}

}  // namespace diag::app
