// Fuzzes what the type-3 and type-4 camera-module transports make of their device's replies: a
// device whose every answer (register and status reads, EEPROM pieces, calibration records, the
// link-speed answer, frames and trailers, the poll pipe) comes from the input, short answers
// and stalls included. Byte 0 picks the transport; the rest is the device's stream. Nothing
// may read or write past a buffer, and every request ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "transport/camera_module/dk_u410_tq.h"
#include "transport/camera_module/dk_u500_tq.h"

namespace {

using platform::usb::DeviceDescriptor;
using platform::usb::EndpointType;

DeviceDescriptor Describe(bool type3) {
  DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = type3 ? platform::usb::kKitProductType3 : platform::usb::kKitProductType4;
  d.serial = "FUZZ";
  d.product = "fuzz";
  if (type3) d.endpoints.push_back({0x81, EndpointType::kBulk, 512});
  d.endpoints.push_back({0x82, EndpointType::kBulk, 512});
  d.binding = platform::usb::DriverBinding::kWinUsb;
  return d;
}

void RunType3(const std::shared_ptr<platform::usb::DeviceManager>& manager,
              platform::Clock& clock) {
  transport::CDkU500Tq t(nullptr, manager, clock);
  if (t.Open(0) != 1) return;
  int values[8] = {};
  (void)t.ReadStatus(65536, 65536, values);
  (void)t.ReadStatusRaw(0, 0, values);
  (void)t.ReadCalibrationAt40(values);
  (void)t.ReadCalibrationAt96(values);
  int value = 0;
  (void)t.ReadCalibrationByte(&value);
  (void)t.ReadCalibrationExposure(&value);
  uint8_t byte = 0;
  (void)t.ReadRegister(119, &byte);
  (void)t.PollPipeByte(&byte);
  std::array<uint8_t, 64> eeprom{};
  (void)t.ReadEeprom(0, eeprom.data(), static_cast<int>(eeprom.size()));
  std::array<uint8_t, 32> block{};
  (void)t.ReadIdBlock(block.data());
  (void)t.ReadDeviceInfo(block.data());
  std::vector<uint8_t> image(transport::CameraModuleTransport::kImageBytes);
  (void)t.ReadFrame(image.data(), nullptr);
  t.Close();
}

void RunType4(const std::shared_ptr<platform::usb::DeviceManager>& manager,
              platform::Clock& clock) {
  transport::CDkU410Tq t(nullptr, manager, clock);
  if (t.Open(0) != 1) return;
  uint8_t speed = 0;
  (void)t.ReadUsbSpeed(&speed);
  std::array<uint8_t, 8> eeprom{};
  (void)t.ReadEeprom(0, eeprom.data(), 2);
  (void)t.ReadEeprom(8, eeprom.data(), 6);
  std::array<uint8_t, 32> block{};
  (void)t.ReadIdBlock(block.data());
  (void)t.ReadDeviceInfo(block.data());
  std::vector<uint8_t> image(transport::CameraModuleTransport::kImageBytes);
  (void)t.ReadFrame(image.data(), nullptr);
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool type3 = (data[0] & 1) == 0;
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  bus->Plug(std::make_shared<platform::usb::ByteStreamDevice>(
      Describe(type3), std::span<const uint8_t>(data + 1, size - 1)));
  const auto manager = platform::usb::DeviceManager::Create(bus);
  if (type3) {
    RunType3(manager, clock);
  } else {
    RunType4(manager, clock);
  }
  return 0;
}
