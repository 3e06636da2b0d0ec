/*
 * Hands a message box to the one process-wide hook, or logs it as a line when none is set; a mutex
 * guards the hook, which is copied for showing and swapped for replacing.
 */
#include "platform/message_box.h"

#include <mutex>

#include "platform/debug_output.h"
#include "platform/logging.h"
#include "platform/no_destructor.h"

namespace platform {
namespace {

struct HookHolder {
  std::mutex mutex;
  MessageBoxHook hook;
};

HookHolder& BoxHookHolder() {
  // Never destroyed: the kit's threads may still use it while the process exits.
  static platform::NoDestructor<HookHolder> holder;
  return *holder;
}

}  // namespace

void ShowMessageBox(std::string_view title, std::string_view text) {
  MessageBoxHook hook;
  {
    auto& h = BoxHookHolder();
    std::lock_guard lock(h.mutex);
    // Copied so the hook runs unlocked and may itself call ShowMessageBox or SetMessageBoxHook
    // without deadlock. A copy taken earlier may still run after the hook is replaced.
    hook = h.hook;
  }
  if (hook) {
    hook(title, text);
    return;
  }
  std::string line = "message box: ";
  line.append(title).append(": ").append(text);
  DebugOutput(line);
  LogLine(Logger::kBusiness, LogLevel::kWarning, line);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
  auto& h = BoxHookHolder();
  std::lock_guard lock(h.mutex);
  MessageBoxHook old = std::move(h.hook);
  h.hook = std::move(hook);
  return old;
}

}  // namespace platform
