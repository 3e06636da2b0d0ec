// What a dialog asks of its window, so the dialogs' logic runs and is
// tested without a GUI toolkit. The wx side implements View; tests record
// the calls.
//
// Controls are named by their template IDs (216, 223, ...). Rectangles are
// in the dialog's client pixels. A worker thread may call any function: the
// implementation carries the call over to the dialog's thread (texts,
// visibility, progress, invalidation) and, for the questions, waits there
// for the user's answer.
//
// Thread-safety: every function may be called from the dialog's thread and
// from its worker threads.
#pragma once

#include <functional>
#include <string>

namespace enroll_ui {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The answers of the questions, as the platform's message boxes give them.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// Progress bars run from 0 to this; higher values show as full.
inline constexpr int kProgressRange = 80;

class View {
 public:
  virtual ~View() = default;

  virtual void SetTitle(const std::u16string& title) = 0;
  virtual void SetText(int control, const std::u16string& text) = 0;
  virtual void Show(int control, bool shown) = 0;
  virtual void Enable(int control, bool enabled) = 0;
  // Right-to-left reading and layout for one control (language "ps").
  virtual void SetRightToLeft(int control, bool right_to_left) = 0;
  // Whether a static control centres its text (templates may start it so).
  virtual void SetCentred(int control, bool centred) = 0;
  // 0..kProgressRange; the view clamps.
  virtual void SetProgress(int control, int position) = 0;
  // The control's rectangle, and a new size keeping its top-left corner.
  virtual Rect ControlRect(int control) const = 0;
  virtual void ResizeControl(int control, int width, int height) = 0;
  // The client area to this size, keeping the window's position.
  virtual void ResizeClient(int width, int height) = 0;
  // Repaint soon (the paint plan is asked for again).
  virtual void Invalidate() = 0;

  // Modal questions with the given button captions; they return kAnswerYes
  // or kAnswerNo, and kAnswerOk.
  virtual int AskYesNo(const std::u16string& text, const std::u16string& caption,
                       const std::u16string& yes, const std::u16string& no, bool right_to_left) = 0;
  virtual int ShowOk(const std::u16string& text, const std::u16string& caption,
                     const std::u16string& ok, bool right_to_left) = 0;

  // Ends a modal dialog with `result`; a modeless window is hidden.
  virtual void Close(int result) = 0;

  // The window itself: shown or hidden, taking input or not.
  virtual void ShowWindow(bool shown) = 0;
  virtual void EnableWindow(bool enabled) = 0;
  // A check box's mark (the dialog keeps which fingers are checked).
  virtual void SetChecked(int control, bool checked) = 0;
  // Runs the command (IDOK, IDCANCEL, a button ID) on the dialog's thread
  // later, as a posted close request would arrive there.
  virtual void PostCommand(int command) = 0;

  // On the dialog's thread: waits until `done` holds while the window keeps
  // handling its events, so a worker blocked on a window call can finish.
  virtual void WaitPumping(const std::function<bool()>& done) = 0;
  // From now on every question answers No (and OK) without being shown: a
  // dialog that ends while its worker asks must not leave a question behind.
  virtual void DismissQuestions() = 0;
};

}  // namespace enroll_ui
