// Fuzzes what the type-5 model decodes from its device at opening (the status reply with the
// window origin, the EEPROM identity, settings and calibration blocks and the settings words)
// and a single frame with its header, from a device whose every answer comes from the input,
// short or stalled. Nothing may read or write past a buffer.
#include "sensor/frame_pair/testing/device_memory_fuzz.h"
#include "sensor/type5/dk_u600_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return sensor::frame_pair::FuzzModelDeviceMemory(
      data, size, platform::usb::kKitProductType5,
      [](auto&&... args) { return sensor::type5::CreateVelmoraSensor5(args...); });
}
