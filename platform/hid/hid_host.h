// The HID host interface: everything the kit asks of a HID stack.
//
// A host lists the present HID devices (ids, strings, usage page and usage,
// and a path per device), opens one by its path, and moves reports:
//
//   Write(report)            an output report. report[0] is the report id;
//                            0 for a device without report ids, whose data
//                            then starts at report[1]. Length: all of it.
//   Read(buffer, timeout)    the next input report, as the device sent it:
//                            with its report id in buffer[0] when the device
//                            numbers its reports. Longer reports are cut to
//                            the buffer. A timeout of 0 only looks at what
//                            has arrived; kInfinite waits without limit.
//   SendFeatureReport(r)     a feature report, laid out as Write's.
//   GetFeatureReport(buffer) buffer[0] names the report id; the report comes
//                            back from buffer[0] on, id included; the length
//                            counts the id byte.
//
// Failures come back as values (HidResult), never as exceptions. A device
// that leaves ends every transfer of its handles, a waiting read included,
// with kNoDevice at once (hidapi cannot always tell that apart from kIoError).
//
// Two implementations: HidapiHost (hardware, through hidapi's hidraw back
// end) and SimulatedHidHost (virtual HID devices on the simulated USB bus).
// Which one a process uses is chosen by process_hid_host.h, never by code
// above the platform layer.
//
// Thread-safety: a host may be used from any thread. One thread reads a
// handle while another writes to it; two readers of one handle share its
// reports, each report reaching one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hid/hid_types.h"

namespace platform::hid {

// An open HID device. Destroying it closes the device.
class HidDeviceHandle {
 public:
  virtual ~HidDeviceHandle() = default;
  virtual const HidDeviceInfo& Info() const = 0;
  [[nodiscard]] virtual HidResult Write(std::span<const uint8_t> report) = 0;
  [[nodiscard]] virtual HidResult Read(std::span<uint8_t> buffer, uint32_t timeout_ms) = 0;
  [[nodiscard]] virtual HidResult SendFeatureReport(std::span<const uint8_t> report) = 0;
  [[nodiscard]] virtual HidResult GetFeatureReport(std::span<uint8_t> buffer) = 0;
};

class HidHost {
 public:
  virtual ~HidHost() = default;
  // Present devices that `match` accepts, in a stable order (attachment
  // order where the host knows it).
  virtual std::vector<HidDeviceInfo> Enumerate(const HidMatch& match = {}) = 0;
  // Opens the present device with exactly this path; null when there is
  // none or it cannot be opened.
  virtual std::unique_ptr<HidDeviceHandle> Open(const std::string& path) = 0;
};

}  // namespace platform::hid
