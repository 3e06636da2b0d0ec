// Seeds for the device-memory fuzz entry (device_memory_fuzz.h), recorded from a virtual scanner:
// the model runs the fuzz entry's steps (open, finger test, capture) against the virtual device
// on a recording bus, and every answer the device gave becomes the ByteStreamDevice stream that
// gives it again. A frame keeps a row from its middle as its repeated pattern, so the frames of
// a recorded capture still carry a print's texture in about a kilobyte each.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "sensor/frame_pair/testing/device_memory_fuzz.h"

namespace sensor::frame_pair {

// Frame steps of a recorded capture at most, 2 ms apart: a few pairs, so the seed stays short.
inline constexpr int kRecordingSteps = 25;
// Rows of a frame kept as its pattern.
inline constexpr size_t kSeedPatternRows = 3;

// `create` as for FuzzModelDeviceMemory; `frame_width` is the width of the model's full frames.
template <typename Create>
std::vector<uint8_t> RecordDeviceMemorySeed(std::shared_ptr<platform::usb::VirtualDevice> device,
                                            int frame_width, Create create) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::RecordingPolicy policy;
  policy.capacity = 1 << 20;
  policy.payload_limit = 2 << 20;
  bus->SetRecording(policy);
  bus->Plug(std::move(device));
  platform::FakeClock model_clock;
  {
    auto sensor = create(0, nullptr, platform::usb::DeviceManager::Create(bus),
                         platform::SystemClock(), model_clock);
    if (sensor == nullptr || sensor->open_index() == -1) return {};
    (void)sensor->IsFingerOn();
    FuzzCapture(
        *sensor, [] { return false; }, kRecordingSteps, std::chrono::milliseconds(2));
  }
  // One whole row from the middle of each frame: a capture's frames then cost a kilobyte each.
  const size_t width = static_cast<size_t>(std::max(frame_width, 1));
  return platform::usb::StreamOfAnswers(
      bus->Requests(), kFuzzFramePatternFrom, [width](size_t moved) {
        const size_t length = std::min(
            {moved, kSeedPatternRows * width, platform::usb::ByteStreamDevice::kMaxPattern});
        return platform::usb::PatternSlice{std::min(moved - length, moved / 2 / width * width),
                                           length};
      });
}

}  // namespace sensor::frame_pair
