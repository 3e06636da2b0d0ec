// Fuzzes what the type-7 model decodes from its device at opening (the status reply with the
// window origin, the EEPROM blocks of origin, reference exposure, offsets and scales that build
// the geometric correction) and a single frame with its header, from a device whose every answer
// comes from the input, short or stalled. Nothing may read or write past a buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "sensor/type7/velmora_sensor7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = platform::usb::kKitProductType7;
  d.serial = "FUZZ";
  d.product = "fuzz";
  d.endpoints = {{0x81, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  bus->Plug(std::make_shared<platform::usb::ByteStreamDevice>(
      std::move(d), std::span<const uint8_t>(data, size)));
  auto sensor = sensor::type7::CreateVelmoraSensor7(
      0, nullptr, platform::usb::DeviceManager::Create(bus), clock, clock);
  if (sensor == nullptr || sensor->open_index() == -1) return 0;
  (void)sensor->IsFingerOn();
  return 0;
}
