// Fuzzes what the type-7 model decodes from its device at opening (the status reply with the
// window origin, the EEPROM blocks of origin, reference exposure, offsets and scales that build
// the geometric correction) and a single frame with its header, from a device whose every answer
// comes from the input, short or stalled. Nothing may read or write past a buffer.
#include "sensor/frame_pair/testing/device_memory_fuzz.h"
#include "sensor/type7/velmora_sensor7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return sensor::frame_pair::FuzzModelDeviceMemory(
      data, size, platform::usb::kKitProductType7,
      [](auto&&... args) { return sensor::type7::CreateVelmoraSensor7(args...); });
}
