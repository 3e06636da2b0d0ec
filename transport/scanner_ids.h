// USB identity of the kit's scanners under the names the transports use:
// the one vendor id they all carry, the product id of each model, and the
// mapping from ids to internal scanner kind that enumeration and hot-plug
// use. The ids live in the kit's one id table (platform/usb/kit_usb_ids.h),
// which also says which driver each model is bound to.
#pragma once

#include <cstdint>

#include "platform/usb/kit_usb_ids.h"

namespace transport {

// The vendor id of every USB scanner of the kit. Every USB transport's Open
// compares the device against it.
inline constexpr uint16_t kScannerVendorId = platform::usb::kKitVendorId;

inline constexpr uint16_t kProductType2 = platform::usb::kKitProductType2;
inline constexpr uint16_t kProductType3 = platform::usb::kKitProductType3;
inline constexpr uint16_t kProductType4 = platform::usb::kKitProductType4;
inline constexpr uint16_t kProductType5 = platform::usb::kKitProductType5;
// Counted as type 5; its transport opens 0x407.
inline constexpr uint16_t kProductType5Alt = platform::usb::kKitProductType5Alt;
inline constexpr uint16_t kProductType6 = platform::usb::kKitProductType6;
inline constexpr uint16_t kProductType7 = platform::usb::kKitProductType7;
inline constexpr uint16_t kProductNet = platform::usb::kKitProductNet;
// Counted as type 32; the model opens 0x420.
inline constexpr uint16_t kProductNetAlt = platform::usb::kKitProductNetAlt;

// Internal scanner kind of a device with these ids; -1 when it is not one of
// the kit's scanners.
constexpr int ScannerKindFromIds(uint16_t vendor_id, uint16_t product_id) {
  const platform::usb::KitUsbDevice* device =
      platform::usb::FindKitUsbDevice(vendor_id, product_id);
  return device != nullptr ? device->kind : -1;
}

}  // namespace transport
