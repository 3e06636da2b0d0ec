// The device-memory fuzz entry of the frame-pair models: a model opens a device whose every
// answer (status, EEPROM blocks, settings words, headers, frames) comes from the fuzz input,
// short or stalled, takes one finger test, and then captures: the capture start (start frame,
// background through the window and crop the device memory gave), then frame steps through the
// model's frame step until the capture thread ends with the input or a finger is found. Frames
// take the compact form of ByteStreamDevice (a repeated pattern), so a capture's worth of frames
// fits a fuzz input. Nothing may read or write past a buffer, and an image handed out must be
// as large as its reported size. Each model's fuzzer passes its product id and its factory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"

namespace sensor::frame_pair {

// Longer inputs are not run: a whole capture fits in far fewer bytes, and a campaign should not
// spend its time copying long inputs about (run with -max_len at this size).
inline constexpr size_t kMaxDeviceMemoryFuzzInput = 65536;
// Transfers of at least this many bytes are frames (every control answer is shorter).
inline constexpr size_t kFuzzFramePatternFrom = 4096;
// Frame steps of one capture at most, and after the device's input ran out: by then the pairs
// the capture thread read are in the ring, and every read of the thread stalls.
inline constexpr int kMaxFuzzFrameSteps = 20000;
inline constexpr int kFuzzFrameStepsAfterInput = 64;

// Every byte of the image a step handed out, so an image smaller than its reported size shows.
inline unsigned TouchImage(const uint8_t* image, int width, int height) {
  unsigned sum = 0;
  if (image == nullptr || width <= 0 || height <= 0) return sum;
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i)
    sum += image[i];
  return sum;
}

// `input_done()` tells when the device has nothing more to give; `pause` between steps: none
// when fuzzing (the device answers at once), while a recording from a virtual scanner gives its
// capture thread real time.
template <typename Sensor, typename InputDone>
void FuzzCapture(Sensor& sensor, InputDone input_done, int max_steps = kMaxFuzzFrameSteps,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  // No timeout: the capture ends when the input does (every read then stalls and the capture
  // thread ends), so what it reaches does not hang on how fast the thread ran.
  (void)sensor.SetTimeout(0);
  const int started = sensor.StartStreaming();
  if (started == 1) {
    int left_after_input = kFuzzFrameStepsAfterInput;
    for (int step = 0; step < max_steps && left_after_input > 0; ++step) {
      if (input_done()) --left_after_input;
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, stop = 0;
      const int got =
          sensor.GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr);
      if (got == 1) {
        volatile unsigned sink = TouchImage(image, width, height);
        (void)sink;
      }
      if (stop != 0 || finger != 0) break;
      if (pause.count() > 0) {
        std::this_thread::sleep_for(pause);
      } else {
        std::this_thread::yield();
      }
    }
  }
  (void)sensor.StopStreaming(0);
}

// `create(index, window, manager, transport_clock, model_clock)` makes the model object.
template <typename Create>
int FuzzModelDeviceMemory(const uint8_t* data, size_t size, uint16_t product_id, Create create) {
  if (size > kMaxDeviceMemoryFuzzInput) return 0;
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = product_id;
  d.serial = "FUZZ";
  d.product = "fuzz";
  d.endpoints = {{0x81, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  // The device and the capture thread sleep on one clock, the capture's own waits on another:
  // the thread's sleeps (instant on a fake clock) never run the capture out of time.
  platform::FakeClock transport_clock;
  platform::FakeClock model_clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(transport_clock);
  auto device = std::make_shared<platform::usb::ByteStreamDevice>(
      std::move(d), std::span<const uint8_t>(data, size), kFuzzFramePatternFrom);
  bus->Plug(device);
  auto sensor =
      create(0, nullptr, platform::usb::DeviceManager::Create(bus), transport_clock, model_clock);
  if (sensor == nullptr || sensor->open_index() == -1) return 0;
  (void)sensor->IsFingerOn();
  FuzzCapture(*sensor, [&device] { return device->exhausted(); });
  return 0;
}

}  // namespace sensor::frame_pair
