// Waiting on the dialog's thread without freezing it: while the dialog's
// thread waits (the dialogs pause between scans), it keeps handling events,
// so calls its workers carried over with CallAfter (texts, pictures,
// questions) still run. Off the dialog's thread this is a plain sleep.
//
// Thread-safety: any thread; events are pumped only on wx's main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

namespace enroll_ui {

// Waits `timeout_ms` on `clock`, or less when `done` (if given) becomes
// true; returns whether `done` holds at the end (true without `done`).
bool WaitPumpingEvents(platform::Clock& clock, uint32_t timeout_ms,
                       const std::function<bool()>& done = {});

}  // namespace enroll_ui
