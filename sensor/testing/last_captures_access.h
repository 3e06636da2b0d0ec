// LastCapturesAccess: what only tests may do with the process's memory of
// handed-out captures. A virtual scanner of one seed paints the same frames
// each time it is plugged in again, as no live sensor does; a process that
// replaces its virtual scanners with such fresh ones (a test program whose
// tests share a process, a rig that plugs a fresh scanner for every run)
// forgets what the earlier ones handed out, as a process of its own would
// never have seen it.
//
// Thread-safety: as LastCaptures.
#pragma once

#include "sensor/last_captures.h"

namespace sensor::testing {

class LastCapturesAccess {
 public:
  // Forgets every hand-out and every device's last image.
  static void ForgetEverything(LastCaptures& memory = LastCaptures::OfProcess()) {
    memory.ForgetEverything();
  }
};

}  // namespace sensor::testing
