// Fuzzes the frame-pair transports of types 5 and 7 on what their device replies: the status
// reply at opening (0xC5, the window origin), then a stream thread whose 0xE2 status headers
// feed the status detector, whose 0xE1 headers and frames feed the exposure step, all from a
// device whose every answer comes from the input, short or stalled. Byte 0 picks the
// transport. Once the input runs dry every read stalls and the thread must end by itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/kit_usb_ids.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/testing/byte_stream_device.h"
#include "transport/frame_pair/dk_u600.h"
#include "transport/frame_pair/dk_u700.h"

namespace {

platform::usb::DeviceDescriptor Describe(uint16_t product_id) {
  platform::usb::DeviceDescriptor d;
  d.vendor_id = platform::usb::kKitVendorId;
  d.product_id = product_id;
  d.serial = "FUZZ";
  d.product = "fuzz";
  d.endpoints = {{0x81, platform::usb::EndpointType::kBulk, 512}};
  d.binding = platform::usb::DriverBinding::kWinUsb;
  return d;
}

template <typename Transport>
void Run(const std::shared_ptr<platform::usb::DeviceManager>& manager, platform::Clock& clock) {
  Transport t(nullptr, manager, clock);
  if (t.Open(0) != 1) return;
  uint8_t block[Transport::kIdBlockBytes] = {};
  (void)t.ReadEeprom(0, block, sizeof block);
  if (t.StartStreamThread() == 1) {
    while (t.run_flag() != 0) std::this_thread::yield();
    (void)t.StopStreamThread();
  }
  (void)t.Close();  // the input's outcome is all the fuzzer looks at
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool type5 = (data[0] & 1) == 0;
  platform::FakeClock clock;
  auto bus = std::make_shared<platform::usb::SimulatedBus>(clock);
  bus->Plug(std::make_shared<platform::usb::ByteStreamDevice>(
      Describe(type5 ? platform::usb::kKitProductType5 : platform::usb::kKitProductType7),
      std::span<const uint8_t>(data + 1, size - 1)));
  const auto manager = platform::usb::DeviceManager::Create(bus);
  if (type5) {
    Run<transport::CDkU600>(manager, clock);
  } else {
    Run<transport::CDkU700>(manager, clock);
  }
  return 0;
}
