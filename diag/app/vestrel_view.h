// What the Vestrel controller asks of its view: the dialog on screen
// (wx_vestrel_dialog.h) or a text view on standard output in batch runs
// (text_vestrel_view.h). The controller owns the log and the list; the view
// only shows them. Growth comes as appends, each piece sent once: the log
// of one large text record arrives in thousands of chunks, and a view sent
// the whole log for each would do work in the square of its size.
//
// The view is called on the thread that runs the controller's handler,
// which need not be the toolkit's thread (the dialog deciphers on a
// worker).
#pragma once

#include <string>
#include <vector>

namespace diag::app {

class VestrelView {
 public:
  virtual ~VestrelView() = default;
  // The whole log in place of what is shown (the start's invitation, or
  // empty), scrolled so that its last line shows.
  virtual void ShowLog(const std::string& log) = 0;
  // `text` added at the end of the log, scrolled so that it shows.
  virtual void AppendLog(const std::string& text) = 0;
  // The list of extracted files with entry `selected` selected (-1: none).
  virtual void ShowList(const std::vector<std::string>& entries, int selected) = 0;
  // `entry` added at the end of the list and selected.
  virtual void AppendListEntry(const std::string& entry) = 0;
  // The wait cursor on or off while a handler runs.
  virtual void SetBusy(bool busy) = 0;
};

// The system's file-open dialog: several files may be chosen.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The chosen files as full paths, starting in `initial_folder`; empty when
  // the user cancels.
  virtual std::vector<std::string> PickFiles(const std::string& initial_folder) = 0;
};

}  // namespace diag::app
