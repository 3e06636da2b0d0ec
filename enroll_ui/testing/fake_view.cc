/*
 * Stands in for a dialog window and its message loop. Setters record what the dialog shows, posted
 * commands wait in a queue, and the thread in RunPending or RunUntilClosed passes them to the
 * handler. One mutex guards the recorded state and the queue, and it is released before the
 * handler or a hook runs, because these may call back into the view. The condition variable wakes
 * the loop for new commands or a close, and wakes workers when a command has run.
 */
#include "enroll_ui/testing/fake_view.h"

#include <algorithm>

namespace enroll_ui::testing {

void FakeView::SetCommandHandler(std::function<void(int)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeView::QueueAnswers(std::vector<int> answers) {
  std::lock_guard lock(mutex_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void FakeView::SetQuestionHook(std::function<std::optional<int>(const Question&)> hook) {
  std::lock_guard lock(mutex_);
  question_hook_ = std::move(hook);
}

void FakeView::SetEnableHook(std::function<void(bool)> hook) {
  std::lock_guard lock(mutex_);
  enable_hook_ = std::move(hook);
}

// Takes one command at a time, so commands that the handler posts while running are handled in the
// same call. The handler is copied under the lock and called without it, since the mutex is not
// recursive and a handler that sets a text would block itself.
void FakeView::RunPending() {
  for (;;) {
    int command;
    std::function<void(int)> handler;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      command = posted_.front();
      posted_.pop_front();
      handler = handler_;
    }
    if (handler) handler(command);
    {
      std::lock_guard lock(mutex_);
      // Counted after the handler has returned, and also when there is no handler, so that a
      // waiting PostAndWait is released either way.
      ++ran_count_;
    }
    cv_.notify_all();
  }
}

// Runs what is queued before it looks at closed_, so commands posted ahead of the close are not
// lost. The test is whether a result is set, so closing with 0 ends the loop too. The time limit
// is checked only between rounds and does not interrupt a handler. A modeless view never sets
// closed_, so there this returns false at the limit.
bool FakeView::RunUntilClosed() {
  const auto give_up = std::chrono::steady_clock::now() + give_up_;
  for (;;) {
    RunPending();
    std::unique_lock lock(mutex_);
    if (closed_) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(5),
                 [this] { return closed_.has_value() || !posted_.empty(); });
  }
}

void FakeView::PostAndWait(int command) {
  std::unique_lock lock(mutex_);
  posted_.push_back(command);
  // The command's number in the sequence of all posts. With three posted and two run, this one
  // gets 4 and the wait ends when ran_count_ reaches 4. Called on the dialog's own thread it would
  // wait out the whole limit, as nobody else runs the queue.
  const uint64_t mine = ++posted_count_;
  cv_.notify_all();
  cv_.wait_for(lock, give_up_, [&] { return ran_count_ >= mine; });
}

void FakeView::PostCommand(int command) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(command);
    ++posted_count_;
  }
  cv_.notify_all();
}

// Keeps running commands while it waits, so a worker blocked in PostAndWait can finish and make
// done() true. done() is called without the lock and may use the view. Reaching the limit is not
// reported; the caller has to check its condition.
void FakeView::WaitPumping(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + give_up_;
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void FakeView::DismissQuestions() {
  std::lock_guard lock(mutex_);
  dismissed_ = true;
}

int FakeView::Ask(Question question) {
  question.thread = std::this_thread::get_id();
  std::function<std::optional<int>(const Question&)> hook;
  {
    std::lock_guard lock(mutex_);
    questions_.push_back(question);
    hook = question_hook_;
  }
  std::optional<int> answer;
  // The hook runs unlocked and before dismissed_ is read, so a DismissQuestions call made during
  // the hook still counts. For a Yes/No question the order is dismissal, hook result, queue, then
  // No. A hook result leaves the queue alone: with Yes queued and the hook answering No, the Yes
  // remains for the next question.
  if (hook) answer = hook(question);
  std::lock_guard lock(mutex_);
  if (!question.yes_no) return kAnswerOk;
  if (dismissed_) return kAnswerNo;
  if (answer) return *answer;
  if (answers_.empty()) return kAnswerNo;
  const int next = answers_.front();
  answers_.pop_front();
  return next;
}

int FakeView::AskYesNo(const std::u16string& text, const std::u16string& caption,
                       const std::u16string&, const std::u16string&, bool right_to_left) {
  return Ask({text, caption, true, right_to_left, {}});
}

int FakeView::ShowOk(const std::u16string& text, const std::u16string& caption,
                     const std::u16string&, bool right_to_left) {
  return Ask({text, caption, false, right_to_left, {}});
}

void FakeView::Close(int result) {
  {
    std::lock_guard lock(mutex_);
    // A modeless window is only hidden: closed_ stays unset and the window can be shown again.
    if (modeless_) {
      window_shown_ = false;
      return;
    }
    // The first result wins: Close(1) followed by Close(2) leaves 1.
    if (!closed_) closed_ = result;
  }
  cv_.notify_all();
}

std::optional<int> FakeView::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool FakeView::dismissed() const {
  std::lock_guard lock(mutex_);
  return dismissed_;
}

std::u16string FakeView::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

std::u16string FakeView::Text(int control) const {
  std::lock_guard lock(mutex_);
  const auto found = texts_.find(control);
  return found == texts_.end() || found->second.empty() ? std::u16string() : found->second.back();
}

std::vector<std::u16string> FakeView::TextHistory(int control) const {
  std::lock_guard lock(mutex_);
  const auto found = texts_.find(control);
  return found == texts_.end() ? std::vector<std::u16string>() : found->second;
}

// An empty result means the control was never set, which a test can tell from a recorded false or
// 0. The caller must hold mutex_, as the map is read by reference.
template <typename Map, typename Key>
static auto Lookup(const Map& map, const Key& key) -> std::optional<typename Map::mapped_type> {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

std::optional<bool> FakeView::Shown(int control) const {
  std::lock_guard lock(mutex_);
  return Lookup(shown_, control);
}

std::optional<bool> FakeView::Enabled(int control) const {
  std::lock_guard lock(mutex_);
  return Lookup(enabled_, control);
}

std::optional<bool> FakeView::Checked(int control) const {
  std::lock_guard lock(mutex_);
  return Lookup(checked_, control);
}

std::optional<int> FakeView::Progress(int control) const {
  std::lock_guard lock(mutex_);
  return Lookup(progress_, control);
}

bool FakeView::window_shown() const {
  std::lock_guard lock(mutex_);
  return window_shown_;
}

bool FakeView::window_enabled() const {
  std::lock_guard lock(mutex_);
  return window_enabled_;
}

std::vector<Question> FakeView::questions() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

void FakeView::SetRect(int control, Rect rect) {
  std::lock_guard lock(mutex_);
  rects_[control] = rect;
}

void FakeView::SetTitle(const std::u16string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
}

void FakeView::SetText(int control, const std::u16string& text) {
  std::lock_guard lock(mutex_);
  texts_[control].push_back(text);
}

void FakeView::Show(int control, bool shown) {
  std::lock_guard lock(mutex_);
  shown_[control] = shown;
}

void FakeView::Enable(int control, bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_[control] = enabled;
}

void FakeView::SetRightToLeft(int, bool) {}

void FakeView::SetCentred(int, bool) {}

void FakeView::SetProgress(int control, int position) {
  std::lock_guard lock(mutex_);
  progress_[control] = std::clamp(position, 0, kProgressRange);
}

Rect FakeView::ControlRect(int control) const {
  std::lock_guard lock(mutex_);
  const auto found = rects_.find(control);
  return found == rects_.end() ? Rect{} : found->second;
}

void FakeView::ResizeControl(int control, int width, int height) {
  std::lock_guard lock(mutex_);
  // A control without a rectangle gets one here; for a known control only the size changes and the
  // position stays.
  rects_[control].width = width;
  rects_[control].height = height;
}

void FakeView::ResizeClient(int, int) {}

void FakeView::ShowWindow(bool shown) {
  std::lock_guard lock(mutex_);
  window_shown_ = shown;
}

void FakeView::EnableWindow(bool enabled) {
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(mutex_);
    window_enabled_ = enabled;
    hook = enable_hook_;
  }
  // Called after the new state is stored and the lock released, so the hook can already read it
  // through window_enabled().
  if (hook) hook(enabled);
}

void FakeView::SetChecked(int control, bool checked) {
  std::lock_guard lock(mutex_);
  checked_[control] = checked;
}

}  // namespace enroll_ui::testing
