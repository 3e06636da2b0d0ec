// The USB identity of the kit's devices, in one table: vendor and product
// id, the internal scanner kind, and the driver the kit's installation binds
// to each. Enumeration and hot-plug map ids to kinds with it
// (transport/scanner_ids.h), and the libusb host binds hardware by it
// (binding_table.h), so a new model is one new row.
#pragma once

#include <cstdint>

#include "platform/usb/usb_types.h"

namespace platform::usb {

// The vendor id every USB scanner of the kit carries.
inline constexpr uint16_t kKitVendorId = 0x2E8B;

// The first-generation scanner's ids are the kit's own choice: its model
// looks it up among the members of the EZ-USB driver's interface class, and a
// device joins that class by the binding of its ids here, so on Linux a
// first-generation scanner is found with these ids only.
inline constexpr uint16_t kKitProductType1 = 0x0101;
inline constexpr uint16_t kKitProductType2 = 0x0400;
inline constexpr uint16_t kKitProductType3 = 0x0402;
inline constexpr uint16_t kKitProductType4 = 0x0406;
inline constexpr uint16_t kKitProductType5 = 0x0407;
// Counted as type 5 (enumeration, hot-plug), but the type-5 transport opens
// kKitProductType5 only.
inline constexpr uint16_t kKitProductType5Alt = 0x0412;
inline constexpr uint16_t kKitProductType6 = 0x0409;
inline constexpr uint16_t kKitProductType7 = 0x0408;
inline constexpr uint16_t kKitProductNet = 0x0420;
// Counted as a network scanner, never opened by its model.
inline constexpr uint16_t kKitProductNetAlt = 0x0421;

struct KitUsbDevice {
  uint16_t vendor_id;
  uint16_t product_id;
  int kind;  // internal scanner kind
  DriverBinding binding;
};

// The first-generation scanner is reached through the EZ-USB driver only;
// the camera-module scanner of type 2 is driven through the vendor library
// only; the later models through the generic driver (their transports fall
// back to the vendor library where a system binds that instead); the
// network scanner is a HID device.
inline constexpr KitUsbDevice kKitUsbDevices[] = {
    {kKitVendorId, kKitProductType1, 1, DriverBinding::kEzUsb},
    {kKitVendorId, kKitProductType2, 2, DriverBinding::kCyUsb},
    {kKitVendorId, kKitProductType3, 3, DriverBinding::kWinUsb},
    {kKitVendorId, kKitProductType4, 4, DriverBinding::kWinUsb},
    {kKitVendorId, kKitProductType5, 5, DriverBinding::kWinUsb},
    {kKitVendorId, kKitProductType5Alt, 5, DriverBinding::kWinUsb},
    {kKitVendorId, kKitProductType6, 6, DriverBinding::kWinUsb},
    {kKitVendorId, kKitProductType7, 7, DriverBinding::kWinUsb},
    {kKitVendorId, kKitProductNet, 32, DriverBinding::kHid},
    {kKitVendorId, kKitProductNetAlt, 32, DriverBinding::kHid},
};

// The row of these ids; null when they are not one of the kit's devices.
constexpr const KitUsbDevice* FindKitUsbDevice(uint16_t vendor_id, uint16_t product_id) {
  for (const KitUsbDevice& d : kKitUsbDevices) {
    if (d.vendor_id == vendor_id && d.product_id == product_id) return &d;
  }
  return nullptr;
}

}  // namespace platform::usb
