// A View for the dialog tests: it records what the dialog shows, answers
// questions from a queue, and plays the dialog's thread: the test thread
// calls RunUntilClosed, which runs the posted commands through the handler
// until the dialog closes, as a modal loop would.
//
// Thread-safety: every View function may be called from any thread; the
// Run* functions on the test's (the dialog's) thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "enroll_ui/dialogs/view.h"

namespace enroll_ui::testing {

struct Question {
  std::u16string text;
  std::u16string caption;
  bool yes_no = false;
  bool right_to_left = false;
  std::thread::id thread;
};

class FakeView final : public View {
 public:
  // The longest a Run* or WaitPumping waits in real time before giving up,
  // so a broken dialog fails its test instead of hanging it. Tests whose
  // captures do real image work (slow under the sanitizers) give more.
  static constexpr std::chrono::seconds kGiveUp{20};

  FakeView() = default;
  // A modeless window: Close hides it.
  explicit FakeView(bool modeless, std::chrono::seconds give_up = kGiveUp)
      : modeless_(modeless), give_up_(give_up) {}

  void SetCommandHandler(std::function<void(int)> handler);
  // Answers of the next questions, in order; afterwards every Yes/No
  // question answers No (OK questions always answer OK).
  void QueueAnswers(std::vector<int> answers);
  // Runs on the asking thread before the answer is taken; its result, when
  // set, is the answer.
  void SetQuestionHook(std::function<std::optional<int>(const Question&)> hook);
  // Runs on the calling thread each time the window is enabled or disabled.
  void SetEnableHook(std::function<void(bool)> hook);

  // Dialog-thread loop: runs posted commands until Close. False when it
  // gave up (kGiveUp).
  bool RunUntilClosed();
  // Runs the posted commands now (dialog's thread).
  void RunPending();
  // From a worker: posts `command` and waits until the dialog's thread ran it.
  void PostAndWait(int command);

  std::optional<int> closed() const;
  bool dismissed() const;
  std::u16string title() const;
  std::u16string Text(int control) const;
  std::optional<bool> Shown(int control) const;
  std::optional<bool> Enabled(int control) const;
  std::optional<bool> Checked(int control) const;
  std::optional<int> Progress(int control) const;
  bool window_shown() const;
  bool window_enabled() const;
  std::vector<Question> questions() const;
  // Every instruction text set on `control`, in order.
  std::vector<std::u16string> TextHistory(int control) const;
  void SetRect(int control, Rect rect);

  // View
  void SetTitle(const std::u16string& title) override;
  void SetText(int control, const std::u16string& text) override;
  void Show(int control, bool shown) override;
  void Enable(int control, bool enabled) override;
  void SetRightToLeft(int control, bool right_to_left) override;
  void SetCentred(int control, bool centred) override;
  void SetProgress(int control, int position) override;
  Rect ControlRect(int control) const override;
  void ResizeControl(int control, int width, int height) override;
  void ResizeClient(int width, int height) override;
  void Invalidate() override {}
  int AskYesNo(const std::u16string& text, const std::u16string& caption, const std::u16string& yes,
               const std::u16string& no, bool right_to_left) override;
  int ShowOk(const std::u16string& text, const std::u16string& caption, const std::u16string& ok,
             bool right_to_left) override;
  void Close(int result) override;
  void ShowWindow(bool shown) override;
  void EnableWindow(bool enabled) override;
  void SetChecked(int control, bool checked) override;
  void PostCommand(int command) override;
  void WaitPumping(const std::function<bool()>& done) override;
  void DismissQuestions() override;

 private:
  int Ask(Question question);

  const bool modeless_ = false;
  const std::chrono::seconds give_up_ = kGiveUp;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void(int)> handler_;
  std::function<std::optional<int>(const Question&)> question_hook_;
  std::function<void(bool)> enable_hook_;
  std::deque<int> posted_;
  uint64_t posted_count_ = 0;
  uint64_t ran_count_ = 0;
  std::deque<int> answers_;
  bool dismissed_ = false;
  std::optional<int> closed_;
  std::u16string title_;
  std::map<int, std::vector<std::u16string>> texts_;
  std::map<int, bool> shown_;
  std::map<int, bool> enabled_;
  std::map<int, bool> checked_;
  std::map<int, int> progress_;
  std::map<int, Rect> rects_;
  bool window_shown_ = false;
  bool window_enabled_ = true;
  std::vector<Question> questions_;
};

}  // namespace enroll_ui::testing
