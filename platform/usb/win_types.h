// Windows-shaped vocabulary of the device layers (device-interface class
// GUIDs, device handles, device-change notices and the "window" that
// receives them), so the transports keep the shape they have on Windows
// while running over our own USB host interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/usb/usb_types.h"

namespace platform::usb {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
  friend bool operator==(const Guid&, const Guid&) = default;
  // "{d5cf1339-7597-469a-b51e-99a44d91b723}" (lower case, as in device paths).
  std::string ToString() const;
};

// Device-interface classes of the drivers the scanners are bound to.
inline constexpr Guid kGuidWinUsbScanners{
    0xD5CF1339, 0x7597, 0x469A, {0xB5, 0x1E, 0x99, 0xA4, 0x4D, 0x91, 0xB7, 0x23}};
inline constexpr Guid kGuidCyUsb{
    0xAE18AA60, 0x7F6A, 0x11D4, {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};
inline constexpr Guid kGuidEzUsb{
    0x35FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr Guid kGuidHid{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The interface class a driver binding publishes; the null GUID for kNone.
Guid InterfaceClassOf(DriverBinding binding);

// Handle of an open device file; -1 is the invalid handle value.
using DeviceHandle = int64_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;

// Device-change events and notice types.
inline constexpr uint32_t kDbtDevNodesChanged = 0x0007;
inline constexpr uint32_t kDbtDeviceArrival = 0x8000;
inline constexpr uint32_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDbtDevTypDeviceInterface = 5;
inline constexpr uint32_t kDbtDevTypHandle = 6;

struct DeviceBroadcast {
  uint32_t device_type = 0;  // kDbtDevTypDeviceInterface or kDbtDevTypHandle; 0 for node changes
  Guid class_guid{};         // device-interface notices
  std::string name{};        // device path of a device-interface notice
  DeviceHandle handle = kInvalidDeviceHandle;  // handle notices
};

// What receives device-change notices: the scanner API's hidden hot-plug
// window, or a test. Notices arrive on the device manager's notice thread,
// in order; a sink must not destroy the device manager from inside a call.
class DeviceNotificationSink {
 public:
  virtual ~DeviceNotificationSink() = default;
  virtual void OnDeviceChange(uint32_t event, const DeviceBroadcast& data) = 0;
};

// The owner window handed to transports; null when there is none.
using WindowHandle = DeviceNotificationSink*;

}  // namespace platform::usb
