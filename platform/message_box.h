// Message boxes raised by library code (a capture worker's error text).
//
// A library has no business opening windows in its host's process, so by
// default a message box becomes one line on the "business" logger and the
// debugger output. A desktop program (or a test) installs a hook to show or
// capture it instead.
//
// Thread-safety: may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

using MessageBoxHook = std::function<void(std::string_view title, std::string_view text)>;

void ShowMessageBox(std::string_view title, std::string_view text);

// Replaces the hook; an empty function restores the logging default.
// Returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

class ScopedMessageBoxHook {
 public:
  explicit ScopedMessageBoxHook(MessageBoxHook hook)
      : previous_(SetMessageBoxHook(std::move(hook))) {}
  ~ScopedMessageBoxHook() { SetMessageBoxHook(std::move(previous_)); }
  ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
  ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;

 private:
  MessageBoxHook previous_;
};

}  // namespace platform
