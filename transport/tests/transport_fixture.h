// Shared fixture of the transport tests: a simulated bus with its device
// manager on a fake clock, loopback scanners, and a window that records
// device-change notices.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/usb_loopback/loopback_device.h"
#include "transport/scanner_ids.h"

namespace transport::test_support {

using platform::usb::DeviceDescriptor;
using platform::usb::DeviceId;
using platform::usb::DriverBinding;
using sim::usb_loopback::LoopbackDevice;

// Keeps the handle of each handle-type notice and drops other device types. The mutex lets notices
// arrive on another thread while a test reads the list, and RemovedHandles returns a copy for that
// reason.
class RecordingWindow : public platform::usb::DeviceNotificationSink {
 public:
  void OnDeviceChange(uint32_t event, const platform::usb::DeviceBroadcast& data) override {
    std::lock_guard lock(mutex_);
    if (data.device_type == platform::usb::kDbtDevTypHandle)
      removed_handles_.push_back(data.handle);
    (void)event;
  }
  std::vector<int64_t> RemovedHandles() {
    std::lock_guard lock(mutex_);
    return removed_handles_;
  }

 private:
  std::mutex mutex_;
  std::vector<int64_t> removed_handles_;
};

class TransportFixture {
 protected:
  // Serials count up from "SN1", so scanners plugged here differ unless a test sets its own. The
  // bus shares the returned object, which lets a test inspect or hold the scanner while it is in
  // use. An empty endpoints list keeps the default ones.
  std::shared_ptr<LoopbackDevice> Plug(
      DriverBinding binding, uint16_t pid, uint16_t vid = kScannerVendorId,
      std::vector<platform::usb::EndpointDescriptor> endpoints = {}) {
    DeviceDescriptor d = LoopbackDevice::DefaultDescriptor(vid, pid);
    d.binding = binding;
    d.serial = "SN" + std::to_string(++serial_);
    if (!endpoints.empty()) d.endpoints = std::move(endpoints);
    auto device = std::make_shared<LoopbackDevice>(d);
    ids_.push_back(bus_->Plug(device));
    return device;
  }

  // Declaration order matters: bus_ is built from clock_, and manager_ from bus_.
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::usb::DeviceManager> manager_ =
      platform::usb::DeviceManager::Create(bus_);
  RecordingWindow window_;
  // In plug order, so back() is the newest; unplugging removes no entry.
  std::vector<DeviceId> ids_;
  int serial_ = 0;
};

// Reads the first four bytes, most significant first: 0, 0, 1, 2 gives 258. The packet must hold
// at least four bytes.
inline uint32_t PacketNumber(const std::vector<uint8_t>& p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace transport::test_support
