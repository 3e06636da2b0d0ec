// Report descriptors come from devices: any bytes must give an answer or
// none, never a read past the end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)platform::hid::ReadTopLevelUsage(std::span<const uint8_t>(data, size));
  return 0;
}
