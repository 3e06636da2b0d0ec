/*
 * Turns full logs and lists into a growing stream by remembering what was printed; appends update
 * the same record, or the next full log or list would print them again.
 */
#include "diag/app/text_vestrel_view.h"

namespace diag::app {

void TextVestrelView::ShowLog(const std::string& log) {
  // The printed text must still be a prefix: after "ab", "abc" prints "c", while "xbc" starts over
  // and prints whole.
  if (log.compare(0, printed_log_.size(), printed_log_) != 0 || log.size() < printed_log_.size()) {
    printed_log_.clear();  // emptied and refilled since the last change
  }
  Print(log.substr(printed_log_.size()));
  printed_log_ = log;
}

void TextVestrelView::AppendLog(const std::string& text) {
  Print(text);
  printed_log_ += text;
}

void TextVestrelView::ShowList(const std::vector<std::string>& entries, int /*selected*/) {
  if (entries.size() < printed_entries_) printed_entries_ = 0;  // the list was emptied
  for (size_t i = printed_entries_; i < entries.size(); ++i) Print(entries[i] + "\n");
  printed_entries_ = entries.size();
}

void TextVestrelView::AppendListEntry(const std::string& entry) {
  Print(entry + "\n");
  ++printed_entries_;
}

void TextVestrelView::Print(const std::string& text) {
  for (char c : text)
    if (c != '\r') out_.put(c);
  out_.flush();
}

}  // namespace diag::app
