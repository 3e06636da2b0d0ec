// Access to the first-generation scanner through the EZ-USB driver: device
// files found in the driver's device-interface class, a process-wide table
// of their paths, and the driver's request records (vendor request, bulk
// read of pipe 0) with the scanner's requests built on them.
//
// Handles are the device files' handle numbers; every open file is kept in
// a process-wide table until CloseEzusbDevice, so a handle stays usable from
// any thread that holds it. The device manager is the process's
// (ProcessDeviceManager), which tests swap with ScopedProcessUsbHost.
//
// Path table: 256 entries of at most 259 characters. Listing overwrites it
// from entry 0; a class member beyond the 256th and a path longer than 259
// characters are left out of it (a longer path would not fit an entry), the
// members after a skipped path keep their order.
//
// Thread-safety: all functions may be called from any thread; the path
// table and the handle table each have a lock. Requests on one handle are
// serialised by the caller (the sensor model opens a device per operation).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/usb/win_types.h"

namespace transport::ezusb {

using platform::usb::DeviceHandle;
using platform::usb::kInvalidDeviceHandle;

inline constexpr int kPathTableEntries = 256;
inline constexpr size_t kMaxPathLength = 259;
// The driver takes a 68-byte input buffer for the vendor request and for
// the bulk read of pipe 0.
inline constexpr size_t kDriverBufferSize = 68;

// Requests of the first-generation scanner.
inline constexpr uint8_t kRequestCapture = 0xF1;
inline constexpr uint8_t kRequestWriteRegister = 0xF2;
inline constexpr uint8_t kRequestReadOffset = 0xF5;
inline constexpr uint8_t kRequestReadData = 0xF6;
inline constexpr uint8_t kRequestDeviceInfo = 0xFC;
inline constexpr uint8_t kRequestIdBlock = 0xFD;
inline constexpr size_t kDeviceInfoSize = 2;
inline constexpr size_t kIdBlockSize = 32;

inline constexpr uint8_t kDirectionOut = 0;
inline constexpr uint8_t kDirectionIn = 1;

// The 10-byte vendor-request record, little-endian:
// {bRequest, 0, wValue, wIndex, wLength, direction, data byte}.
using VendorRequestRecord = std::array<uint8_t, 10>;

[[nodiscard]] VendorRequestRecord BuildVendorRequest(uint8_t request, uint16_t value,
                                                     uint16_t index, uint16_t length,
                                                     uint8_t direction);

// Device access.
[[nodiscard]] bool ListEzusbDevices();
// Paths listed by the last ListEzusbDevices (or OpenFirstEzusbDevice).
[[nodiscard]] int ListedEzusbDeviceCount();
[[nodiscard]] std::string ListedEzusbPath(int index);
[[nodiscard]] DeviceHandle OpenEzusbDevice(int index);
[[nodiscard]] DeviceHandle OpenFirstEzusbDevice();
[[nodiscard]] DeviceHandle OpenEzusbPath(const std::string& path);
[[nodiscard]] bool CloseEzusbDevice(DeviceHandle handle);

// Requests; each passes on the result of its last driver call.
[[nodiscard]] bool EzusbVendorRequest(DeviceHandle handle, const VendorRequestRecord& record);
// True only when all `buffer.size()` bytes arrived: a short read would leave
// stale bytes in the caller's buffer that look like data.
[[nodiscard]] bool EzusbBulkReadPipe0(DeviceHandle handle, std::span<uint8_t> buffer);
[[nodiscard]] bool EzusbSetCapture(DeviceHandle handle, uint16_t value);
[[nodiscard]] bool EzusbWriteRegister(DeviceHandle handle, uint8_t reg, uint8_t value);
// The capture reads the frame whatever this gives; the result tells only
// whether the device answered.
[[nodiscard]] bool EzusbSetReadOffset(DeviceHandle handle, uint32_t value);
// Request 0xF6 with n = buffer.size() (at most 65535), then the bulk read.
[[nodiscard]] bool EzusbReadData(DeviceHandle handle, std::span<uint8_t> buffer);
[[nodiscard]] bool EzusbReadDeviceInfo(DeviceHandle handle,
                                       std::span<uint8_t, kDeviceInfoSize> buffer);
[[nodiscard]] bool EzusbReadIdBlock(DeviceHandle handle, std::span<uint8_t, kIdBlockSize> buffer);

}  // namespace transport::ezusb
