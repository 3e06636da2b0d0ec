// DiagnosisHost: a frame-pair virtual scanner as the diagnosis program meets
// it, for device tests: listed in the CyUSB class, opened through the
// vendor-library layer, vendor requests with the diagnosis transport's wValue
// and wIndex (out 1 / 0, in 2 / 8), frames read from entry 1 of the endpoint
// list, and the program's request sequences (EEPROM packets, frame pairs).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/usb/cy_usb_device.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "platform/usb/win_types.h"

namespace sim::frame_pair::testing {

class DiagnosisHost {
 public:
  using Bytes = std::vector<uint8_t>;
  using CCyControlEndPoint = platform::usb::CCyControlEndPoint;

  explicit DiagnosisHost(std::shared_ptr<platform::usb::SimulatedBus> bus)
      : manager_(platform::usb::DeviceManager::Create(std::move(bus))),
        cy_(std::make_unique<platform::usb::CCyUSBDevice>(manager_, nullptr,
                                                          platform::usb::kGuidCyUsb, false)) {}

  int DeviceCount() { return cy_->DeviceCount(); }
  bool Open() { return cy_->Open(0); }

  bool Write(uint8_t request, Bytes data) {
    CCyControlEndPoint* ep = Control(request, 1, 0);
    long n = static_cast<long>(data.size());
    return ep->Write(data.empty() ? nullptr : data.data(), n);
  }
  std::optional<Bytes> Read(uint8_t request, size_t length) {
    Bytes data(length, 0xEE);
    CCyControlEndPoint* ep = Control(request, 2, 8);
    long n = static_cast<long>(length);
    if (!ep->Read(data.data(), n) || n != static_cast<long>(length)) return std::nullopt;
    return data;
  }
  // One bulk read of `length` bytes from the frame pipe; the bytes that
  // arrived, empty when the read failed.
  Bytes BulkRead(size_t length) {
    Bytes data(length);
    auto* ep = cy_->EndPoints(1);
    if (ep == nullptr || !ep->is_in()) return {};
    ep->SetXferSize(static_cast<long>(length));
    ep->SetTimeout(500);
    long n = static_cast<long>(length);
    if (!ep->XferData(data.data(), n)) return {};
    data.resize(static_cast<size_t>(n));
    return data;
  }
  // The program's calibration read: {0xAE, high, low, n} then n bytes.
  std::optional<Bytes> ReadEeprom(uint16_t address, uint8_t n) {
    if (!Write(0xD6, {0xAE, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), n}))
      return std::nullopt;
    return Read(0xD7, n);
  }
  // One frame: the 6-byte request, the bulk read, 0xEF with byte 0 of the
  // answer. Empty when any step fails.
  Bytes Frame(uint8_t request, size_t length) {
    const auto answer = Read(request, 6);
    if (!answer) return {};
    Bytes frame = BulkRead(length);
    if (frame.size() != length || !Write(0xEF, {(*answer)[0]})) return {};
    return frame;
  }

 private:
  CCyControlEndPoint* Control(uint8_t request, uint16_t value, uint16_t index) {
    CCyControlEndPoint* ep = cy_->ControlEndPt();
    ep->target = CCyControlEndPoint::Target::kDevice;
    ep->req_type = CCyControlEndPoint::ReqType::kVendor;
    ep->req_code = request;
    ep->value = value;
    ep->index = index;
    ep->SetTimeout(500);
    return ep;
  }

  std::shared_ptr<platform::usb::DeviceManager> manager_;
  std::unique_ptr<platform::usb::CCyUSBDevice> cy_;
};

// The 15-byte settings packet the diagnosis program sends: normal-high,
// advanced, upper, lower, special, each exposure high byte first and a gain.
inline std::vector<uint8_t> DiagnosisSettings(uint16_t normal_high, uint16_t advanced) {
  std::vector<uint8_t> b;
  for (const auto& [v, g] :
       {std::pair<uint16_t, uint8_t>{normal_high, 0}, {advanced, 0}, {160, 32}, {160, 8}, {140, 0}})
    b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), g});
  return b;
}

}  // namespace sim::frame_pair::testing
