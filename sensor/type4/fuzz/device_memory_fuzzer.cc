// Fuzzes what the type-4 model makes of its device: the EEPROM calibration mark and the three
// calibration values decoded at opening (they set the default exposure and move the geometry of
// every later frame), then the finger test and a short stream of frames through the model's
// frame step, from a device whose every answer comes from the input, short or stalled. Frames
// take the compact form of ByteStreamDevice (a repeated pattern: a 64-byte pattern lays the same
// trailer after every frame), so a stream's worth of frames fits a fuzz input. Nothing may read
// or write past a buffer, and an image handed out must be as large as its reported size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "sensor/type4/velmora_sensor4.h"

namespace {

constexpr size_t kMaxInput = 65536;
constexpr size_t kFramePatternFrom = 4096;
constexpr int kFrameSteps = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = platform::usb::kKitProductType4;
  d.serial = "FUZZ";
  d.product = "fuzz";
  d.endpoints = {{0x82, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  bus->Plug(std::make_shared<platform::usb::ByteStreamDevice>(
      std::move(d), std::span<const uint8_t>(data, size), kFramePatternFrom));
  auto sensor = sensor::type4::CreateVelmoraSensor4(
      0, nullptr, platform::usb::DeviceManager::Create(bus), clock);
  if (sensor == nullptr || !sensor->DeviceOpened()) return 0;
  (void)sensor->IsFingerOn();
  if (sensor->StartStreaming() == 1) {
    for (int step = 0; step < kFrameSteps; ++step) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0, stop = 0;
      if (sensor->GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop,
                               nullptr) == 1 &&
          image != nullptr && width > 0 && height > 0) {
        volatile uint8_t last = image[static_cast<size_t>(width) * height - 1];
        (void)last;
      }
      if (stop != 0) break;
    }
  }
  (void)sensor->StopStreaming(0);
  return 0;
}
