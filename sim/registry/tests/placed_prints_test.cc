// A print from outside, placed on a virtual scanner through its registry
// entry (as SimulatedScanners.present and the conformance rigs place print
// files), shows as a finger pressed on that sensor whatever the gray range
// of the file: a light scan (ridges at mid gray, as low-contrast optical
// scanners record them) or a faint one gives the frames the same finger
// gives at full ink, not a washed-out one the model takes for no finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/fingerprint/impression.h"
#include "sim/frame_pair/frame_pair_device.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/registry/built_in_simulators.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type1/type1_device.h"
#include "transport/ezusb/ezusb_device_access.h"
#include "transport/ezusb/first_gen_capture.h"
#include "transport/ezusb/first_gen_stream.h"

namespace sim::registry {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::fingerprint::Impression;

constexpr uint64_t kSeed = 7;

// `print` stretched to full ink on white: its darkest ridges (the 1st
// percentile where the skin touches) at 0, its ground (the 99th percentile)
// at 255.
Impression AtFullInk(Impression print) {
  std::vector<uint8_t> touching, all = print.image.cells();
  for (size_t i = 0; i < all.size(); ++i)
    if (print.contact.cells()[i]) touching.push_back(all[i]);
  std::sort(touching.begin(), touching.end());
  std::sort(all.begin(), all.end());
  const int ink = touching[touching.size() / 100];
  const int ground = all[all.size() * 99 / 100];
  for (uint8_t& gray : print.image.cells())
    gray = static_cast<uint8_t>(std::clamp((gray - ink) * 255 / (ground - ink), 0, 255));
  return print;
}

// `print` with its grays carried linearly onto [ink, ground]: full ink
// becomes `ink`, white becomes `ground`.
Impression Lightened(Impression print, int ink, int ground) {
  for (uint8_t& gray : print.image.cells())
    gray = static_cast<uint8_t>(ink + std::lround(gray * (ground - ink) / 255.0));
  return print;
}

// What the model reads from a device, by family: the frame a frame-pair
// scanner sends with the finger resting (at the scene's reference exposure),
// the camera module's raw frame, the first-generation scanner's image.
class FrameReader {
 public:
  FrameReader(const SimulatorEntry& entry, platform::Clock& clock)
      : entry_(entry), bus_(std::make_shared<platform::usb::SimulatedBus>(clock)), host_(bus_) {
    device_ = entry.factory({.clock = &clock, .serial = {}, .seed = kSeed});
    if (device_) bus_->Plug(device_);
  }

  bool ok() const { return device_ != nullptr; }

  // The frame while `print` rests on the sensor (none: the empty platen).
  Bytes FrameOf(std::optional<Impression> print) {
    if (!entry_.place_finger(*device_, std::move(print))) return {};
    if (auto* frame_pair = dynamic_cast<sim::frame_pair::FramePairDevice*>(device_.get())) {
      const auto& scene = frame_pair->scene();
      sim::vendor_device::FrameConditions c;
      c.exposure = scene.settings().reference_exposure;
      c.finger.phase = sim::vendor_device::PresencePhase::kHold;
      c.finger.contact = print_placed_ ? 1 : 0;
      c.frame_number = 3;
      return scene.Render(c);
    }
    if (auto* module = dynamic_cast<sim::camera_module::CameraModuleDevice*>(device_.get()))
      return module->RenderFrame(print_placed_, 1.0, 3);
    if (dynamic_cast<sim::type1::Type1Device*>(device_.get()) != nullptr) {
      namespace ez = transport::ezusb;
      const ez::DeviceHandle handle = ez::OpenEzusbDevice(0);
      if (handle == ez::kInvalidDeviceHandle) return {};
      Bytes image(ez::kFirstGenImageSize);
      const int captured = ez::EzusbCaptureImage(handle, image);
      (void)ez::CloseEzusbDevice(handle);
      return captured == 1 ? image : Bytes{};
    }
    return {};
  }

  Bytes Shown(std::optional<Impression> print) {
    print_placed_ = print.has_value();
    return FrameOf(std::move(print));
  }

 private:
  const SimulatorEntry& entry_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  platform::usb::ScopedProcessUsbHost host_;
  std::shared_ptr<platform::usb::VirtualDevice> device_;
  bool print_placed_ = false;
};

double MeanDifference(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

struct PrintCase {
  const char* what;
  int ink;
  int ground;
};

// Prints as files hold them: ridges at mid gray on a near-white ground (a
// light optical scan), and fainter still.
constexpr PrintCase kLightPrints[] = {
    {"a light scan, ridges from 110 on a ground of 250", 110, 250},
    {"a faint print, ridges from 150 on a ground of 245", 150, 245},
};

// Each virtual scanner with a sensor of its own (the network scanner hands
// the file's image out as its finished image, with no sensor between).
class PlacedPrints : public ::testing::TestWithParam<std::string> {};

TEST_P(PlacedPrints, ALightPrintShowsAsTheFingerPressedAtFullInk) {
  SimulatorRegistry registry;
  RegisterBuiltInSimulators(registry);
  const SimulatorEntry* entry = registry.Find(GetParam());
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->place_finger);
  platform::FakeClock clock;
  FrameReader reader(*entry, clock);
  ASSERT_TRUE(reader.ok());

  const Bytes empty = reader.Shown(std::nullopt);
  // A print at full ink on white, of the first-generation scanner's print size.
  const std::optional<Impression> generated = sim::frame_pair::GeneratedPrint(280, 320, kSeed);
  ASSERT_TRUE(generated.has_value());
  const Impression dark = AtFullInk(*generated);
  const Bytes pressed = reader.Shown(dark);
  ASSERT_FALSE(empty.empty());
  ASSERT_EQ(pressed.size(), empty.size());
  const double finger = MeanDifference(pressed, empty);
  ASSERT_GT(finger, 5) << "the finger at full ink shows";
  for (const PrintCase& c : kLightPrints) {
    SCOPED_TRACE(c.what);
    const Bytes light = reader.Shown(Lightened(dark, c.ink, c.ground));
    ASSERT_EQ(light.size(), pressed.size());
    // The same finger: frames as far from the full-ink finger's as noise and
    // rounding make them, a small share of what the finger changes.
    EXPECT_LT(MeanDifference(light, pressed), 0.15 * finger)
        << "full-ink finger differs from the empty platen by " << finger;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScannerWithASensor, PlacedPrints,
                         ::testing::Values("type1", "type2", "type3", "type4", "type5", "type6",
                                           "type7"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace sim::registry
