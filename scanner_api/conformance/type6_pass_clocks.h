// Type6PassClocks: opens type-6 models each on a clock of its own on which a
// capture's empty polls wait for the model's acquisition thread.
//
// A type-6 capture polls its acquisition thread's ring every millisecond and
// counts its timeout in real time, of which one pass of that thread may take
// much on a loaded machine or under the thread sanitizer: a capture with a
// short timeout would end for want of time, not of a finger. On these clocks an empty poll on the
// capturing thread (the one that opened the model, or the last one that
// said it captures) lasts until the thread has published its next pass, or
// has ended; the thread's own pauses pass at once.
//
// Only for captures on a sound bus: a pass that never publishes (every read
// failing) makes each poll wait out the clock's patience.
//
// Thread-safety: all members may be called from any thread. The clocks live
// as long as this object or any opener it handed out, whichever is longer:
// models opened here must not outlive both.
#pragma once

#include <memory>

#include "scanner_api/conformance/model_rig.h"
#include "sensor/fingerprint_sensor.h"
#include "sensor/registry/model_descriptor.h"

namespace scanner_api::conformance {

class Type6PassClocks {
 public:
  Type6PassClocks();

  // Opens `model` as its factory does; a type-6 model on a clock of its own.
  [[nodiscard]] std::unique_ptr<sensor::CFingerprintSensor> Open(
      const sensor::registry::ModelDescriptor& model,
      const sensor::registry::ModelOpenOptions& options) const;
  // Open, as a rig's opener (it keeps the clocks alive).
  [[nodiscard]] ModelOpener Opener() const;

  // Makes the calling thread the capturing thread of every model opened so far
  // (a capture on a thread of its own).
  void CaptureOnThisThread() const;

  // Whether a type-6 model opened here slept on its clock (every capture
  // waits for the device to settle before its start frame): the factory
  // passed the clock on, and the captures ran on it, not on real time.
  [[nodiscard]] bool AnyModelSlept() const;

 private:
  struct Opening;
  struct Openings;
  std::shared_ptr<Openings> openings_;
};

}  // namespace scanner_api::conformance
