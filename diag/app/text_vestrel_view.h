// The view of a batch run: what the dialog would show, as lines on a text
// stream. Each log change prints only the text added since the last one
// (the whole log when it was emptied in between; an append prints just
// itself), and each new entry of the list of extracted files prints once. Carriage returns are left
// out: the log keeps Windows line ends, a terminal wants plain ones.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "diag/app/vestrel_view.h"

namespace diag::app {

class TextVestrelView : public VestrelView {
 public:
  explicit TextVestrelView(std::ostream& out) : out_(out) {}

  void ShowLog(const std::string& log) override;
  void AppendLog(const std::string& text) override;
  void ShowList(const std::vector<std::string>& entries, int selected) override;
  void AppendListEntry(const std::string& entry) override;
  void SetBusy(bool /*busy*/) override {}

 private:
  void Print(const std::string& text);

  std::ostream& out_;
  std::string printed_log_;
  size_t printed_entries_ = 0;
};

// A picker for runs without a display: nobody to ask, so nothing is chosen.
class NoFilePicker : public FilePicker {
 public:
  std::vector<std::string> PickFiles(const std::string& /*initial_folder*/) override { return {}; }
};

}  // namespace diag::app
