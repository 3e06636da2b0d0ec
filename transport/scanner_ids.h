// USB identity of the kit's scanners: the one vendor id they all carry, the
// product id of each model, and the mapping from ids to internal scanner
// kind that enumeration and hot-plug use.
#pragma once

#include <cstdint>

namespace transport {

// The vendor id of every USB scanner of the kit. Every USB transport's Open
// compares the device against it.
inline constexpr uint16_t kScannerVendorId = 0x2E8B;

inline constexpr uint16_t kProductType2 = 0x0400;
inline constexpr uint16_t kProductType3 = 0x0402;
inline constexpr uint16_t kProductType4 = 0x0406;
inline constexpr uint16_t kProductType5 = 0x0407;
inline constexpr uint16_t kProductType5Alt =
    0x0412;  // counted as type 5; its transport opens 0x407
inline constexpr uint16_t kProductType6 = 0x0409;
inline constexpr uint16_t kProductType7 = 0x0408;
inline constexpr uint16_t kProductNet = 0x0420;
inline constexpr uint16_t kProductNetAlt = 0x0421;  // counted as type 32; the model opens 0x420

// Internal scanner kind of a device with these ids; -1 when it is not one of
// the kit's scanners.
constexpr int ScannerKindFromIds(uint16_t vendor_id, uint16_t product_id) {
  if (vendor_id != kScannerVendorId) return -1;
  switch (product_id) {
    case kProductType2:
      return 2;
    case kProductType3:
      return 3;
    case kProductType4:
      return 4;
    case kProductType5:
    case kProductType5Alt:
      return 5;
    case kProductType6:
      return 6;
    case kProductType7:
      return 7;
    case kProductNet:
    case kProductNetAlt:
      return 32;
    default:
      return -1;
  }
}

}  // namespace transport
