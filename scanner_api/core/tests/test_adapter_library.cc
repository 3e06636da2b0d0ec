// A stand-in for the outside adapter library: three devices, indexes 0..2,
// each with its own serial. Only what probing needs.
#include <cstdio>
#include <cstring>

#include "sensor/type0/adapter_entry_points.h"

using sensor::type0::AdapterHandle;

namespace {
constexpr int kDevices = 3;
constexpr AdapterHandle kHandleBase = 100;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) AdapterHandle DFP_Open(int index) {
  return index >= 0 && index < kDevices ? kHandleBase + index : sensor::type0::kAdapterNoDevice;
}

__attribute__((visibility("default"))) void DFP_Close(AdapterHandle) {}

__attribute__((visibility("default"))) int DFP_GetSerial(AdapterHandle handle, char* text) {
  std::snprintf(text, 32, "ADAPTER-%lld", static_cast<long long>(handle - kHandleBase));
  return 1;
}

__attribute__((visibility("default"))) int DFP_GetUserData(AdapterHandle, unsigned char* buffer) {
  std::memset(buffer, 0, 32);
  return 1;
}

__attribute__((visibility("default"))) int DFP_CaptureImage(AdapterHandle, int,
                                                            unsigned char* image) {
  std::memset(image, 0x40, 280 * 320);
  return 1;
}

}  // extern "C"
