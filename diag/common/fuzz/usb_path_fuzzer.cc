// Reads vendor and product ids from arbitrary interface-path text, as the
// pipe-file enumeration does with the paths the system hands it, and forms
// pipe-file names from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "diag/common/is_device_usb_wdm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  int vendor_id = 0;
  int product_id = 0;
  (void)diag::UsbIdsFromPath(path, &vendor_id, &product_id);
  (void)diag::UsbIdsFromPath(path, nullptr, &product_id);
  const int pipe = size > 0 ? static_cast<int8_t>(data[0]) : 0;
  (void)diag::ISDeviceUSB_WDM::PipeFileName(path, pipe);
  return 0;
}
