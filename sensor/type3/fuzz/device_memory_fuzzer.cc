// Fuzzes what the type-3 model decodes from its device at opening: the generation mark, the
// status scales and references, the calibration points that build the geometry maps, and the
// exposure base, all read from a device whose every answer (EEPROM pieces included, short or
// stalled) comes from the input. Then one raw frame and one finger test on whatever opened.
// Nothing may read or write past a buffer, and the settings must stay in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "sensor/type3/velmora_sensor3.h"

namespace {

platform::usb::DeviceDescriptor Type3Descriptor() {
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = platform::usb::kKitProductType3;
  d.serial = "FUZZ";
  d.product = "fuzz";
  d.endpoints = {{0x81, platform::usb::EndpointType::kBulk, 512},
                 {0x82, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  bus->Plug(std::make_shared<platform::usb::ByteStreamDevice>(
      Type3Descriptor(), std::span<const uint8_t>(data, size)));
  sensor::type3::CVelmoraSensor3 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus),
                                        clock);
  if (sensor.open_index() == -1) return 0;
  if (sensor.generation() != 1 && sensor.generation() != 2) std::abort();
  if (sensor.sub_generation() < 0 || sensor.sub_generation() > 2) std::abort();
  std::vector<uint8_t> frame(640 * 480);
  int width = 0, height = 0;
  (void)sensor.CaptureRawFrame(frame.data(), &width, &height);
  (void)sensor.IsFingerOn();
  return 0;
}
