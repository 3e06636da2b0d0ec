// Fixture of the frame-pair transport tests: the virtual type-5 and type-7
// scanners on a simulated bus, the presence scripts the tests use, and
// helpers to read the request log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type5/type5_device.h"
#include "sim/type7/type7_device.h"
#include "sim/vendor_device/tests/test_print.h"
#include "transport/frame_pair/tests/scripted_frame_pair_device.h"

namespace transport::test_support {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RecordedRequest;
using platform::usb::RequestKind;
using sim::frame_pair::EmptyScript;
using sim::type5::Type5Device;
using sim::type5::Type5Options;
using sim::type7::Type7Device;
using sim::vendor_device::PresenceScript;

// Empty for `pair` pairs, then a finger resting on the sensor for good.
inline PresenceScript PressAt(int pair) {
  PresenceScript script;
  if (pair > 0) script.Empty(pair);
  return script.Hold(1);
}

// Cheap fingers, striped prints in full contact (a generated print costs
// seconds in a sanitizer build, and every test runs in a process of its
// own): the transports only look for edges and dark points. On the type-7
// sensor, whose geometry stretches the output, the stripes lie 6 pixels
// apart so that the valleys leave edges at the long exposure too.
inline const sim::fingerprint::Impression& Print5() {
  static const auto print = sim::vendor_device::testing::StripedPrint(sim::type5::kOutputWidth,
                                                                      sim::type5::kOutputHeight);
  return print;
}
inline const sim::fingerprint::Impression& Print7() {
  static const auto print =
      sim::vendor_device::testing::StripedPrint(sim::type7::kViewWidth, sim::type7::kViewHeight, 6);
  return print;
}

// One line of the request log: "C2 04" (a write with its byte), "E2" (a
// read), "bulk 387072" (a frame read of that many bytes), "!" after a
// request that failed or came back short. Acknowledgements (0xEF and the
// multi-exposure ones) carry the first byte of the header they answer; the
// virtual scanners refuse a wrong one, so a plain "EF" is a right echo.
inline std::string Describe(const RecordedRequest& r) {
  char text[64];
  if (r.kind == RequestKind::kBulkIn) {
    const bool whole = r.result.ok() && r.result.transferred == r.length;
    std::snprintf(text, sizeof text, "bulk %zu%s", r.length, whole ? "" : "!");
    return text;
  }
  if (r.kind == RequestKind::kResetPipe) return "reset";
  if (r.kind != RequestKind::kControl) return "other";
  const uint8_t request = r.setup.request;
  std::snprintf(text, sizeof text, "%02X", request);
  std::string line = text;
  const bool ack =
      request == 0xEF || request == 0xE4 || request == 0xE9 || request == 0xEB || request == 0xEE;
  if (!r.setup.IsIn() && r.data.size() == 1 && !ack) {
    std::snprintf(text, sizeof text, " %02X", r.data[0]);
    line += text;
  }
  if (!r.result.ok() || r.result.transferred != r.length) line += "!";
  return line;
}

class FramePairFixture {
 protected:
  explicit FramePairFixture(platform::Clock& clock)
      : bus_(std::make_shared<platform::usb::SimulatedBus>(clock)),
        manager_(platform::usb::DeviceManager::Create(bus_)) {}

  std::shared_ptr<Type5Device> Plug5(Type5Options options = {}) {
    auto device = std::make_shared<Type5Device>(Print5(), std::move(options), bus_->clock());
    ids_.push_back(bus_->Plug(device));
    return device;
  }
  std::shared_ptr<Type7Device> Plug7(
      sim::frame_pair::FramePairConfig config = sim::type7::Type7Config()) {
    auto device = std::make_shared<Type7Device>(Print7(), std::move(config), bus_->clock());
    ids_.push_back(bus_->Plug(device));
    return device;
  }
  // The stand-in scanner, for the few tests that need a type-5 stream to
  // confirm a finger: the virtual scanner's frames at the short exposure of
  // the alternation (a fifth of the reference) are so dark that their frame
  // mean is the same integer pair after pair, and the stream takes a young
  // detection on such a repeated mean for a hung sensor.
  std::shared_ptr<ScriptedFramePairDevice> PlugScripted(ScriptedFramePairDevice::Options options) {
    auto device = std::make_shared<ScriptedFramePairDevice>(std::move(options), bus_->clock());
    ids_.push_back(bus_->Plug(device));
    return device;
  }
  static Type5Options Options5(PresenceScript script) {
    Type5Options options;
    options.config.script = std::move(script);
    return options;
  }
  static sim::frame_pair::FramePairConfig Config7(PresenceScript script) {
    auto config = sim::type7::Type7Config();
    config.script = std::move(script);
    return config;
  }
  // The device answers `pairs` status requests, then refuses every further
  // one: a capture thread ends there the way it does on a failing device.
  static void StopAfter(sim::frame_pair::FramePairDevice& device, int pairs) {
    device.FailRequest(0xE2, pairs, -1);
  }
  // Keeps whole frames in the request log (it keeps 4 KiB of each by default).
  void RecordWholeFrames() {
    bus_->SetRecording({platform::usb::RecordingMode::kLastRequests, 1024, 600000});
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (const auto& r : bus_->Requests()) lines.push_back(Describe(r));
    return lines;
  }
  // The recorded requests matching `line` in the log, oldest first.
  std::vector<RecordedRequest> Recorded(const std::string& line) const {
    std::vector<RecordedRequest> found;
    for (const auto& r : bus_->Requests())
      if (Describe(r) == line) found.push_back(r);
    return found;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  std::shared_ptr<platform::usb::DeviceManager> manager_;
  std::vector<platform::usb::DeviceId> ids_;
};

}  // namespace transport::test_support
