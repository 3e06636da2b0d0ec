// Fixture of the frame-pair transport tests: a simulated bus with scripted
// type-5 or type-7 devices, and helpers to read the request log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "transport/frame_pair/tests/scripted_frame_pair_device.h"

namespace transport::test_support {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RecordedRequest;
using platform::usb::RequestKind;
using Model = ScriptedFramePairDevice::Model;

// One line of the request log: "C2 04" (a write with its data), "E2" (a
// read), "bulk 387072" (a frame read of that many bytes, "!" when it failed).
inline std::string Describe(const RecordedRequest& r) {
  char text[64];
  if (r.kind == RequestKind::kBulkIn) {
    const bool whole = r.result.ok() && r.result.transferred == r.length;
    std::snprintf(text, sizeof text, "bulk %zu%s", r.length, whole ? "" : "!");
    return text;
  }
  if (r.kind == RequestKind::kResetPipe) return "reset";
  if (r.kind != RequestKind::kControl) return "other";
  std::snprintf(text, sizeof text, "%02X", r.setup.request);
  std::string line = text;
  if (!r.setup.IsIn() && r.data.size() == 1) {
    std::snprintf(text, sizeof text, " %02X", r.data[0]);
    line += text;
  }
  if (!r.result.ok()) line += "!";
  return line;
}

class FramePairFixture {
 protected:
  explicit FramePairFixture(platform::Clock& clock)
      : bus_(std::make_shared<platform::usb::SimulatedBus>(clock)),
        manager_(platform::usb::DeviceManager::Create(bus_)) {}

  std::shared_ptr<ScriptedFramePairDevice> Plug(ScriptedFramePairDevice::Options options) {
    auto device = std::make_shared<ScriptedFramePairDevice>(std::move(options), bus_->clock());
    ids_.push_back(bus_->Plug(device));
    return device;
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (const auto& r : bus_->Requests()) lines.push_back(Describe(r));
    return lines;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  std::shared_ptr<platform::usb::DeviceManager> manager_;
  std::vector<platform::usb::DeviceId> ids_;
};

}  // namespace transport::test_support
