// Plain value types of the HID host interface: what enumeration tells about
// a present HID device, the filter an enumeration takes, and the outcome of
// a report transfer.
//
// Shared by the hidapi host, the simulated host and the transports above
// them, so they carry no behaviour beyond matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::hid {

// One present HID device (one top-level collection of it).
struct HidDeviceInfo {
  // Opens exactly this device; unique among the present devices. Compare
  // paths only with paths of the same host.
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string serial;
  std::string product;  // product string
  // Of the top-level collection; 0 when the host could not tell.
  uint16_t usage_page = 0;
  uint16_t usage = 0;
};

// Which devices an enumeration lists; a field of 0 matches any value.
struct HidMatch {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  uint16_t usage_page = 0;
  uint16_t usage = 0;

  bool Matches(const HidDeviceInfo& device) const;
};

enum class HidStatus {
  kOk,
  kTimeout,   // no input report came within the read's timeout
  kNoDevice,  // the device is gone
  kInvalid,   // the call itself is malformed (empty buffer, no report id room)
  kIoError,   // the device refused the report or the transfer failed
};

const char* HidStatusName(HidStatus status);

struct HidResult {
  HidStatus status = HidStatus::kIoError;
  // Bytes moved, the report id byte included where the call's buffer has
  // one (see HidDeviceHandle).
  size_t length = 0;
  bool ok() const { return status == HidStatus::kOk; }
  static HidResult Ok(size_t n) { return {HidStatus::kOk, n}; }
  static HidResult Fail(HidStatus s) { return {s, 0}; }
};

}  // namespace platform::hid
