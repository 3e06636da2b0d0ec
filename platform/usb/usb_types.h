// Plain value types of the USB host interface: what a device declares about
// itself (ids, strings, endpoints, the driver a host system has bound to it),
// setup packets, transfer outcomes and bus events.
//
// These are shared by the libusb host, the simulated bus and the
// Windows-shaped layers above them, so they carry no behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::usb {

// Which driver family a device is bound to. The transports pick a back end by
// it: the same scanner may sit behind either generic driver.
enum class DriverBinding { kNone, kWinUsb, kCyUsb, kEzUsb, kHid };

enum class EndpointType : uint8_t { kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

struct EndpointDescriptor {
  uint8_t address = 0;  // bit 7 set: device to host
  EndpointType type = EndpointType::kBulk;
  uint16_t max_packet_size = 512;
  bool IsIn() const { return (address & 0x80) != 0; }
};

// One entry of a device's compatible-driver list: what a host system has
// (or would have) installed for the device.
struct CompatibleDriver {
  std::string description;
  std::string provider;
  // Four 16-bit parts, most significant first (1.2.3.4 is 0x0001000200030004).
  uint64_t version = 0;
  friend bool operator==(const CompatibleDriver&, const CompatibleDriver&) = default;
};

struct DeviceDescriptor {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial;
  std::string product;  // product string; the friendly name hosts show
  // Endpoints of interface 0, alternate setting 0, in descriptor order.
  std::vector<EndpointDescriptor> endpoints;
  DriverBinding binding = DriverBinding::kWinUsb;
};

// The kit's driver package for the scanners' vendor bindings (WinUSB-based,
// CyUSB and EZ-USB drivers): description and provider "Velmora" at
// kKitDriverVersion. HID devices and unbound ones declare none.
std::vector<CompatibleDriver> DefaultCompatibleDrivers(DriverBinding binding);

// A stand-in version number for the kit's driver package (1.0.0.0); the
// original packages' numbers are not known.
inline constexpr uint64_t kKitDriverVersion = uint64_t{1} << 48;

// Identifies one attachment of a device: a device unplugged and plugged
// again gets a new id, as a re-enumerated device would.
using DeviceId = uint64_t;

struct DeviceInfo {
  DeviceId id = 0;
  DeviceDescriptor descriptor;
  // The instance part of the device path, unique among the present devices
  // with the same ids (see attachment_table.h); empty in a hand-made info,
  // where the path falls back to the serial.
  std::string instance;
};

struct SetupPacket {
  uint8_t request_type = 0;  // bit 7 set: device to host
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  bool IsIn() const { return (request_type & 0x80) != 0; }
};

enum class TransferStatus {
  kOk,
  kStall,      // the device refused the request (or the endpoint is halted)
  kTimeout,    // nothing completed within the transfer's timeout
  kNoDevice,   // the device is gone (or was never there)
  kCancelled,  // the pipe was aborted while the transfer waited
  kInvalid,    // the request itself is malformed (bad endpoint, direction)
  kIoError,
};

const char* TransferStatusName(TransferStatus status);

struct TransferResult {
  TransferStatus status = TransferStatus::kIoError;
  size_t transferred = 0;
  bool ok() const { return status == TransferStatus::kOk; }
  static TransferResult Ok(size_t n) { return {TransferStatus::kOk, n}; }
  static TransferResult Fail(TransferStatus s) { return {s, 0}; }
};

enum class BusEventKind { kArrival, kRemoval };

struct BusEvent {
  BusEventKind kind = BusEventKind::kArrival;
  DeviceInfo device;
};

}  // namespace platform::usb
