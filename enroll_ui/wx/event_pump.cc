/*
 * Waits in short slices against a deadline, handling pending wx events between them when called on
 * the main thread.
 */
#include "enroll_ui/wx/event_pump.h"

#include <wx/app.h>
#include <wx/thread.h>

#include <algorithm>

namespace enroll_ui {
namespace {

// Short enough that a pause between scans still repaints smoothly.
constexpr uint32_t kPumpSliceMs = 10;

}  // namespace

bool WaitPumpingEvents(platform::Clock& clock, uint32_t timeout_ms,
                       const std::function<bool()>& done) {
  const bool pump = wxTheApp != nullptr && wxThread::IsMain();
  const platform::Millis deadline = clock.NowMs() + timeout_ms;
  while (!(done && done())) {
    // Passing true makes a nested Yield return quietly instead of asserting.
    if (pump) wxTheApp->Yield(true);
    const platform::Millis now = clock.NowMs();
    if (now >= deadline) break;
    // A 25 ms wait sleeps 10, 10, then 5.
    clock.SleepMs(static_cast<uint32_t>(std::min<platform::Millis>(deadline - now, kPumpSliceMs)));
  }
  if (pump) wxTheApp->Yield(true);
  return !done || done();
}

}  // namespace enroll_ui
