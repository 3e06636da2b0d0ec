// Nonsense alike from row to row, sent as a frame-pair model's frames, and what the model makes
// of it. A stuck line, rows sent twice and noise blurred 3 x 3 twice have rows that resemble their
// neighbours as a picture's do, so a check of the raw frame's rows alone lets them through; the
// finger tests, counting edges, take the nonsense for a finger. A model hands out no image of
// them as a print.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "imaging/picture_check.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/fingerprint_sensor.h"

namespace sensor::frame_pair {

struct RowAlikeNonsense {
  platform::usb::GarbageShape shape;
  const char* what;
};

inline constexpr RowAlikeNonsense kRowAlikeNonsense[] = {
    {platform::usb::GarbageShape::kStuckRow, "one row of nonsense as every row (a stuck line)"},
    {platform::usb::GarbageShape::kRowsTwice, "rows of nonsense, each sent twice"},
    {platform::usb::GarbageShape::kBlurred, "nonsense blurred 3 x 3, twice"},
};

// Every image transfer on `endpoint` from now on carries `shape`d nonsense in rows of `row_bytes`.
inline void SendRowAlikeNonsense(platform::usb::SimulatedBus& bus, platform::usb::DeviceId device,
                                 uint8_t endpoint, platform::usb::GarbageShape shape,
                                 size_t row_bytes) {
  platform::usb::FaultRule rule = platform::usb::FaultRule::ShapedGarbage(
      platform::usb::FaultRule::OnBulk(endpoint, platform::usb::FaultKind::kGarbage), shape,
      row_bytes);
  rule.times = -1;
  bus.InjectFault(device, rule);
}

// What a stream handed out over its first frames.
struct StreamedFrames {
  int frames = 0;       // frame steps that yielded an image
  int with_finger = 0;  // of them, handed out as a finger
  // The neighbour likeness of the last image handed out as a finger (imaging/picture_check.h).
  int64_t finger_likeness = 0;
  bool started = false;
};

// Streams until `frames` frame steps yielded an image or the stream stops (the capture thread
// ended, a timeout the caller set, or a guard of four minutes of real time, far beyond any capture
// on a loaded machine under the sanitizers). Counts frames, not time: the verdict holds however
// fast the machine runs.
inline StreamedFrames StreamFrames(CFingerprintSensor& model, int frames) {
  StreamedFrames seen;
  seen.started = model.StartStreaming() == 1;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (seen.started && seen.frames < frames && std::chrono::steady_clock::now() < guard) {
    uint8_t* image = nullptr;
    int width = 0, height = 0, finger = 0, flag = 0, stop = 0;
    if (model.GetNextFrame(&image, nullptr, &width, &height, &finger, &flag, &stop, nullptr) == 1) {
      ++seen.frames;
      if (finger != 0) {
        ++seen.with_finger;
        seen.finger_likeness = imaging::NeighbourLikenessPercent(image, width, height);
      }
    }
    if (stop != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  (void)model.StopStreaming(0);
  return seen;
}

// Each shape of nonsense in turn on the image transfers of `endpoint`, in rows of `row_bytes`,
// streamed over: the model hands none of its images out as a finger. The faults are cleared at
// the end.
inline void ExpectNoFingerOnRowAlikeNonsense(CFingerprintSensor& model,
                                             platform::usb::SimulatedBus& bus,
                                             platform::usb::DeviceId device, uint8_t endpoint,
                                             size_t row_bytes) {
  for (const RowAlikeNonsense& nonsense : kRowAlikeNonsense) {
    SCOPED_TRACE(nonsense.what);
    bus.ClearFaults();
    SendRowAlikeNonsense(bus, device, endpoint, nonsense.shape, row_bytes);
    // A finger counts only once it persists over several pairs.
    const StreamedFrames seen = StreamFrames(model, 32);
    ASSERT_TRUE(seen.started);
    // A capture thread that took the nonsense for a finger may end the stream: the model still
    // hands out no finger.
    EXPECT_GT(seen.frames, 0);
    EXPECT_EQ(seen.with_finger, 0) << "of " << seen.frames << " frames; the last one's likeness "
                                   << seen.finger_likeness << " %";
  }
  bus.ClearFaults();
}

// A capture with a finger resting whose first confirmed pairs are nonsense alike from row to row
// (the finger tests confirm it, the print check refuses it): after the start frame, the next
// `nonsense_frames` image transfers on `endpoint` carry a stuck line in rows of `row_bytes`, then
// the device talks sense again. A refused pair leaves the capture looking for the next one, as a
// pair the finger tests refuse does: the capture hands out the print, not a 0 at the first
// refusal. The faults are cleared at the end.
inline void ExpectCaptureLooksPastRefusedPairs(CFingerprintSensor& model,
                                               platform::usb::SimulatedBus& bus,
                                               platform::usb::DeviceId device, uint8_t endpoint,
                                               size_t row_bytes, int nonsense_frames) {
  bus.ClearFaults();
  platform::usb::FaultRule rule = platform::usb::FaultRule::ShapedGarbage(
      platform::usb::FaultRule::OnBulk(endpoint, platform::usb::FaultKind::kGarbage),
      platform::usb::GarbageShape::kStuckRow, row_bytes);
  rule.skip = 1;  // the start frame
  rule.times = nonsense_frames;
  bus.InjectFault(device, rule);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(model.CaptureImage(&image, &width, &height), 1)
      << "the capture gave up at a pair the print check refused";
  if (image != nullptr) {
    EXPECT_TRUE(imaging::LooksLikePrint(image, width, height)) << "the print after the nonsense";
  }
  bus.ClearFaults();
}

}  // namespace sensor::frame_pair
