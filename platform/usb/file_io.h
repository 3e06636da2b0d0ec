// File-style I/O on device files, in the shape the pipe-file and EZ-USB
// transports use: reads and writes of pipe files (blocking, or overlapped:
// started now, waited for with a timeout, cancelled), and the driver
// requests (I/O control codes) of the EZ-USB driver and of pipe files.
//
// Driver requests:
//   kIoctlEzusbVendorRequest (EZ-USB device file): input begins with the
//     10-byte vendor-request record {bRequest, 0, wValue, wIndex, wLength,
//     direction, data byte} (little-endian); a vendor request with wLength
//     bytes of data stage: received into the output (direction 1) or, for
//     direction 0, the record's data byte when wLength is 1.
//   kIoctlEzusbBulkRead (EZ-USB device file): input begins with the pipe
//     number (32-bit little-endian, the pipe's position in the interface);
//     reads into the output.
//   kIoctlEzusbVendorOrClassRequest (EZ-USB device file): input is the
//     10-byte record {direction, type (0 standard, 1 class, 2 vendor),
//     recipient, reserved bits, request, padding, value, index}; the output
//     is the data stage, sent for direction 0 and filled for direction 1.
//   kIoctlResetPipe (pipe file): clears the pipe's halt; no input or output.
// `returned` receives the bytes that moved. A code the file's driver does
// not know, or an input too short for its record, fails without a transfer.
//
// Timeouts: the EZ-USB driver has none of its own; its requests carry
// kEzusbTransferTimeoutMs so a silent device cannot hang a caller for ever.
// A request under way cannot be cancelled, so the timeout is also what an
// abort of a capture may have to wait out: 5 s, the default of the generic
// driver's control requests (WinUsb::kDefaultControlTimeoutMs).
//
// Thread-safety: as the device handle's: requests on different pipes may run
// at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/usb/async_transfer.h"
#include "platform/usb/device_file.h"

namespace platform::usb {

inline constexpr uint32_t kIoctlResetPipe = 0x220008;
inline constexpr uint32_t kIoctlEzusbVendorRequest = 0x222014;
inline constexpr uint32_t kIoctlEzusbBulkRead = 0x22204E;
inline constexpr uint32_t kIoctlEzusbVendorOrClassRequest = 0x222059;
inline constexpr size_t kEzusbRecordSize = 10;
inline constexpr uint32_t kEzusbTransferTimeoutMs = 5000;

// Blocking read or write of a pipe file (no time limit, as a file read
// without overlapped I/O has none); false on a device file, a pipe of the
// other direction or a failed transfer.
bool ReadFile(DeviceFile& file, std::span<uint8_t> buffer, uint32_t* transferred);
bool WriteFile(DeviceFile& file, std::span<const uint8_t> data, uint32_t* transferred);

// Starts an overlapped read or write of a pipe file; null when the file is
// not a pipe file of that direction. Wait on the result with its timeout,
// Cancel it (CancelIo), Finish it for the outcome. With a device time-out
// the transfer ends by itself (kTimeout) when the device has not answered
// within that time of its own (AsyncTransfer), and Finish is the wait.
std::unique_ptr<AsyncTransfer> BeginRead(DeviceFile& file, std::span<uint8_t> buffer,
                                         uint32_t device_timeout_ms = 0);
std::unique_ptr<AsyncTransfer> BeginWrite(DeviceFile& file, std::span<uint8_t> data,
                                          uint32_t device_timeout_ms = 0);
// Ends every transfer outstanding on the file's pipe; false on a device file.
bool CancelIo(DeviceFile& file);

bool DeviceIoControl(DeviceFile& file, uint32_t code, std::span<const uint8_t> input,
                     std::span<uint8_t> output, uint32_t* returned);

}  // namespace platform::usb
