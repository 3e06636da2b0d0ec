// Creates a matcher handle whose identification timeouts run on the given
// clock, so tests can drive timeouts with a platform::FakeClock. QVM_Create
// uses the system clock. The clock must outlive the handle.
#pragma once

#include "platform/clock.h"

namespace engine {

int CreateMatcherWithClock(void** handle, platform::Clock& clock);

}  // namespace engine
