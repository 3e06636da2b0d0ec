// Fixture of the camera-module transport tests: a simulated bus on a fake
// clock with the virtual camera module, and the request log as short lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"

namespace transport::test_support {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RecordedRequest;
using platform::usb::RequestKind;
using sim::camera_module::CameraModuleDevice;
using sim::camera_module::CameraModuleOptions;

// "C3 30 05" (a write with its data), "D1" (a read), "bulk 314944" (a read
// of that many bytes; "!" when it did not move them all), "reset".
inline std::string Describe(const RecordedRequest& r) {
  char text[16];
  if (r.kind == RequestKind::kBulkIn) {
    const bool whole = r.result.ok() && r.result.transferred == r.length;
    std::snprintf(text, sizeof text, "bulk %zu%s", r.length, whole ? "" : "!");
    return text;
  }
  if (r.kind == RequestKind::kResetPipe) return "reset";
  if (r.kind != RequestKind::kControl) return "other";
  std::snprintf(text, sizeof text, "%02X", r.setup.request);
  std::string line = text;
  if (!r.setup.IsIn() && r.data.size() <= 2) {
    for (uint8_t b : r.data) {
      std::snprintf(text, sizeof text, " %02X", b);
      line += text;
    }
  }
  if (!r.result.ok()) line += "!";
  return line;
}

class CameraModuleFixture : public ::testing::Test {
 protected:
  CameraModuleFixture()
      : bus_(std::make_shared<platform::usb::SimulatedBus>(clock_)),
        manager_(platform::usb::DeviceManager::Create(bus_)) {}

  std::shared_ptr<CameraModuleDevice> Plug(CameraModuleOptions options) {
    const bool type3 = options.type == sim::camera_module::ModuleType::kType3;
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(type3 ? 260 : 288, type3 ? 340 : 320));
    auto device = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(options));
    id_ = bus_->Plug(device);
    return device;
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (const auto& r : bus_->Requests()) lines.push_back(Describe(r));
    return lines;
  }
  // Log lines that start with `prefix`.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : Log()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void Fault(FaultRule rule) { bus_->InjectFault(id_, rule); }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  std::shared_ptr<platform::usb::DeviceManager> manager_;
  platform::usb::DeviceId id_ = 0;
};

}  // namespace transport::test_support
