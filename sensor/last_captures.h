// LastCaptures: what the scanners of this process have handed out as
// captures. A live sensor never reads a finger twice byte for byte (its
// noise changes every pixel of every frame), so an image that repeats one
// handed out before comes from a hung sensor whose readout still runs:
// handed out, it would give an application a previous person's print.
//
// The rule is about the image, not about where its scanner sits: an image
// this process has already handed out, from any scanner, is no new capture.
// A scanner whose index moved, one plugged in again at a new path, a new
// model object or a new scanner-API session all meet the same memory. It
// keeps the SHA-256 digests of the last kRememberedHandOuts hand-outs, so it
// stays small and fixed however many scanners come and go. Only exact
// repeats are refused: a resting finger read again differs by the sensor's
// noise and is a new capture.
//
// A print refused stays remembered while it keeps being offered (a hit
// makes it the newest again), and each device's own last hand-out is kept
// beside the shared memory, for kRememberedDeviceDigests devices: a hung
// scanner left idle while the others hand out thousands of captures still
// never hands its last print out again.
//
// A model's own nearness test (type 2's change test) needs its scanner's
// last single capture itself: Last keeps that for the kRememberedDevices
// devices used most recently, keyed by the device. What a stream or an
// automatic capture hands out is remembered against exact repeats only: it
// is never that reference, so a finger still resting after a preview is
// captured as it would be without the preview.
//
//   LastCaptures& memory = LastCaptures::OfProcess();
//   if (!memory.TakeIfNew(device, image)) ...;      // a single capture's repeat: look on
//   if (!memory.HandOutIfNew(device, frame)) ...;   // a stream's repeat: no frame
//   if (memory.HandedOut(device, frame)) ...;       // a stream's frame: no finger
//
// Tests that plug the same virtual scanners again in one process forget
// the memory through sensor/testing (LastCapturesAccess).
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sensor/handed_out_digests.h"
#include "sensor/recent_per_device.h"

namespace sensor {

namespace testing {
class LastCapturesAccess;
}

// Hand-outs remembered: far more than any enrolment or session repeats.
inline constexpr size_t kRememberedHandOuts = 4096;
// Devices whose last image is kept for a nearness test.
inline constexpr size_t kRememberedDevices = 32;
// Devices whose last hand-out's digest is kept: a digest is 32 bytes, far
// more devices than images fit in the same room.
inline constexpr size_t kRememberedDeviceDigests = 1024;

class LastCaptures {
 public:
  explicit LastCaptures(size_t hand_outs = kRememberedHandOuts, size_t devices = kRememberedDevices,
                        size_t device_digests = kRememberedDeviceDigests);

  // The process's memory (never destroyed: a capture may still run while
  // the process ends).
  static LastCaptures& OfProcess();

  // False when `image` is, byte for byte, one already handed out (from any
  // device) or `device`'s own last hand-out; it is then remembered as the
  // newest again. Otherwise it is remembered, becomes `device`'s last image,
  // and the answer is true.
  [[nodiscard]] bool TakeIfNew(const std::string& device, std::span<const uint8_t> image);
  // TakeIfNew for an image a stream or an automatic capture hands out: it is
  // refused and remembered alike, but `device`'s last image stays its last
  // single capture.
  [[nodiscard]] bool HandOutIfNew(const std::string& device, std::span<const uint8_t> image);
  // Whether TakeIfNew would refuse `image` for `device`, without handing it
  // out: a stream's frame that is a print handed out before carries no
  // finger. A hit keeps the print remembered as a refusal does.
  [[nodiscard]] bool HandedOut(const std::string& device, std::span<const uint8_t> image);
  // The last image handed out for `device`; empty before its first capture
  // (or once it has long gone unused).
  [[nodiscard]] std::vector<uint8_t> Last(const std::string& device);

 private:
  friend class testing::LastCapturesAccess;
  void ForgetEverything();
  // TakeIfNew and HandOutIfNew: `image` becomes `device`'s last image when
  // `reference` is set.
  bool Take(const std::string& device, std::span<const uint8_t> image, bool reference);
  // Whether `digest` is a hand-out the memory holds for `device`; a hit
  // becomes the newest hand-out. Called with mutex_ held.
  bool Remembered(const std::string& device, const ImageDigest& digest);

  std::mutex mutex_;
  HandedOutDigests digests_;                           // guarded by mutex_
  RecentPerDevice<ImageDigest> own_digests_;           // guarded by mutex_
  RecentPerDevice<std::vector<uint8_t>> last_images_;  // guarded by mutex_
};

}  // namespace sensor
