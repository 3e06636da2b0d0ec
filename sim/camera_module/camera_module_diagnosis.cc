// The diagnosis view of the virtual camera module: the requests that only
// the diagnosis program sends, and the light byte it sends with its own
// polarity.
#include <algorithm>

#include "sim/camera_module/camera_module_device.h"

namespace sim::camera_module {

using sim::vendor_device::Length;
using sim::vendor_device::Reply;
using sim::vendor_device::Request;

void CameraModuleDevice::AddDiagnosisRequests() {
  // Type 4 answers 0xE1 already (the kit sends it too, with 0 or 1 only).
  if (options_.type != ModuleType::kType4) {
    requests().Out(0xE1, Length::Exactly(1), [this](Request& r) {
      speed_echo_ = r.data[0];
      return Reply::Done(1);
    });
  }
  requests()
      .Out(0xD6, Length::Between(2, 2 + kRegisterPacketBytes),
           [this](Request& r) { return RegisterMemoryPacket(r.data); })
      .In(0xD7, Length::Between(1, kRegisterPacketBytes), [this](Request& r) {
        // The packet before checked that the span lies inside the memory.
        const size_t n = std::min(r.data.size(), kRegisterMemoryBytes - register_memory_address_);
        std::copy_n(register_memory_.begin() + register_memory_address_, n, r.data.begin());
        return Reply::Done(n);
      });
}

// {address, n} selects n bytes for the next 0xD7; {address, n, n bytes}
// writes them. A count that does not match the data, or a span past the end
// of the memory, stalls as the firmware refuses it.
Reply CameraModuleDevice::RegisterMemoryPacket(std::span<const uint8_t> bytes) {
  const size_t address = bytes[0], count = bytes[1];
  const size_t data = bytes.size() - 2;
  if (count == 0 || count > kRegisterPacketBytes || address + count > kRegisterMemoryBytes) {
    return Reply::Stall();
  }
  if (data != 0 && data != count) return Reply::Stall();
  register_memory_address_ = static_cast<uint8_t>(address);
  std::copy(bytes.begin() + 2, bytes.end(), register_memory_.begin() + address);
  return Reply::Done(bytes.size());
}

void CameraModuleDevice::LightByte(uint8_t byte, bool on) {
  // A long run switches the light thousands of times; tests look at the
  // latest bytes only.
  constexpr size_t kLightLog = 256;
  if (light_bytes_.size() == kLightLog) light_bytes_.erase(light_bytes_.begin());
  light_bytes_.push_back(byte);
  if (!options_.diagnosis) SwitchSensor(on);
}

}  // namespace sim::camera_module
