#include "sensor/dump_image_hook.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace sensor {
namespace {

// The one hook of the process. Dumps copy the shared pointer under the lock
// and call outside it, so a slow writer never blocks another frame thread
// and a hook may be replaced while a dump is running.
struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const DumpImageFn> hook;
  std::atomic<bool> installed{false};  // skips the lock on every frame when unset
};

HookSlot& Slot() {
  static HookSlot slot;
  return slot;
}

}  // namespace

void SetDumpImageHook(DumpImageFn hook) {
  HookSlot& slot = Slot();
  std::shared_ptr<const DumpImageFn> next;
  if (hook) next = std::make_shared<const DumpImageFn>(std::move(hook));
  std::lock_guard lock(slot.mutex);
  slot.installed.store(next != nullptr, std::memory_order_release);
  slot.hook = std::move(next);
}

void DumpImage(const uint8_t* pixels, int row_length, int rows, const char* format, ...) {
  HookSlot& slot = Slot();
  if (!slot.installed.load(std::memory_order_acquire)) return;
  if (pixels == nullptr || format == nullptr || row_length <= 0 || rows <= 0) return;
  std::shared_ptr<const DumpImageFn> hook;
  {
    std::lock_guard lock(slot.mutex);
    hook = slot.hook;
  }
  if (!hook) return;
  char name[260];  // a file name of the system's usual path limit
  va_list args;
  va_start(args, format);
  std::vsnprintf(name, sizeof name, format, args);
  va_end(args);
  (*hook)(pixels, row_length, rows, name);
}

}  // namespace sensor
