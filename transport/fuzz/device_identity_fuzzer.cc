// Fuzzes what a device says about itself (serial and product strings reach
// device paths and friendly names) through the enumeration functions, and
// the id parser on arbitrary paths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/usb/simulated_bus.h"
#include "sim/usb_loopback/loopback_device.h"
#include "transport/device_enumeration.h"
#include "transport/scanner_ids.h"

namespace {

struct World {
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>();
  std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::DeviceManager::Create(bus);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)transport::ParseIdAfterMarker(text, transport::kVendorMarker);
  (void)transport::ParseIdAfterMarker(text, transport::kProductMarker);

  const size_t half = size / 2;
  auto d = sim::usb_loopback::LoopbackDevice::DefaultDescriptor(transport::kScannerVendorId,
                                                                transport::kProductType7);
  d.serial = text.substr(0, half);
  d.product = text.substr(half);
  const auto id = world.bus->Plug(std::make_shared<sim::usb_loopback::LoopbackDevice>(d));
  char name[transport::kFriendlyNameChars];
  char path[transport::kDevicePathChars];
  constexpr uint16_t kUnwritten = 0xFFFF;
  uint16_t vid = kUnwritten;
  uint16_t pid = kUnwritten;
  (void)transport::GetUsbDeviceInfo(platform::usb::kGuidWinUsbScanners, 0, name, sizeof name, path,
                                    sizeof path, &vid, &pid, *world.manager);
  // A device's own strings must never change the ids read from its path.
  if (vid != kUnwritten &&
      (vid != transport::kScannerVendorId || pid != transport::kProductType7)) {
    __builtin_trap();
  }
  world.bus->Unplug(id);
  return 0;
}
