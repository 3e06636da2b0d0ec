// Every camera-module model (types 2, 3 and 4) on a module that sends each
// frame twice, as one polled faster than its frame rate does, on a fake
// clock. A frame sent again brings nothing new: the settle count skips it,
// so the capture takes the very frame it takes from the module that sends
// each frame once, and the repeat costs its transfer and nothing more. A frozen sensor, which sends
// only that one frame, still never settles, whichever way its frames came before it froze.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/testing/last_captures_access.h"
#include "sensor/type2/velmora_sensor2.h"
#include "sensor/type3/velmora_sensor3.h"
#include "sensor/type4/velmora_sensor4.h"
#include "sim/camera_module/camera_module_device.h"
#include "sim/camera_module/test_print.h"
#include "sim/vendor_device/presence_script.h"

namespace sensor::camera_module {
namespace {

using sim::camera_module::CameraModuleDevice;
using sim::camera_module::CameraModuleOptions;

// Fake time: a settling finger is taken within a few frames of 50 ms, so only a capture that
// never settles reaches it.
constexpr int kCaptureTimeoutMs = 10'000;
constexpr int kFrozenTimeoutMs = 1'000;
constexpr int kFramePeriodMs = 50;

using MakeModel = std::function<std::unique_ptr<CFingerprintSensor>(
    std::shared_ptr<platform::usb::DeviceManager>, platform::Clock&)>;

struct ModelRow {
  const char* name;
  CameraModuleOptions (*options)();
  int width, height;  // of the finished image
  MakeModel make;
};

const ModelRow kModels[] = {
    {"type2", sim::camera_module::Type2Options, kImageWidth, kImageHeight,
     [](auto manager, platform::Clock& clock) -> std::unique_ptr<CFingerprintSensor> {
       return std::make_unique<type2::CVelmoraSensor2>(0, nullptr, std::move(manager), clock);
     }},
    {"type3", sim::camera_module::Type3Options, type3::kImageWidth, type3::kImageHeight,
     [](auto manager, platform::Clock& clock) -> std::unique_ptr<CFingerprintSensor> {
       return std::make_unique<type3::CVelmoraSensor3>(0, nullptr, std::move(manager), clock);
     }},
    {"type4", sim::camera_module::Type4Options, kImageWidth, kImageHeight,
     [](auto manager, platform::Clock& clock) -> std::unique_ptr<CFingerprintSensor> {
       return std::make_unique<type4::CVelmoraSensor4>(0, nullptr, std::move(manager), clock);
     }},
};

// One model on its own virtual module, which sends each frame `sends` times.
struct Bench {
  Bench(const ModelRow& row, int sends) {
    CameraModuleOptions o = row.options();
    o.frame_sends = sends;
    // Frames at the module's rate: the fake time of a capture runs on, also for a model that
    // reads its frames without a pause of its own.
    o.frame_period_ms = kFramePeriodMs;
    std::vector<sim::fingerprint::Impression> prints;
    prints.push_back(sim::camera_module::StripedPrint(row.width, row.height));
    device = std::make_shared<CameraModuleDevice>(std::move(prints), std::move(o));
    // Every bench's module paints the same frames: a fresh one starts with nothing handed out,
    // or the stale-image rule would take its captures for the module's before it.
    testing::LastCapturesAccess::ForgetEverything();
    bus->Plug(device);
    model = row.make(platform::usb::DeviceManager::Create(bus), clock);
  }

  platform::FakeClock clock;
  std::shared_ptr<platform::usb::SimulatedBus> bus =
      std::make_shared<platform::usb::SimulatedBus>(clock);
  std::shared_ptr<CameraModuleDevice> device;
  std::unique_ptr<CFingerprintSensor> model;
};

struct Captured {
  int result = 0;
  std::vector<uint8_t> pixels;
};

// A capture with the timeout given; an image handed out must have the model's size.
Captured Capture(CFingerprintSensor& model, const ModelRow& row, int timeout_ms) {
  EXPECT_EQ(model.SetTimeout(timeout_ms), 0);
  Captured c;
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  c.result = model.CaptureImage(&image, &width, &height);
  if (c.result != 1) return c;
  EXPECT_EQ(width, row.width);
  EXPECT_EQ(height, row.height);
  EXPECT_NE(image, nullptr);
  if (image != nullptr && width == row.width && height == row.height)
    c.pixels.assign(image, image + static_cast<size_t>(row.width) * row.height);
  return c;
}

// Names a row in a failure's parameter line.
[[maybe_unused]] void PrintTo(const ModelRow& row, std::ostream* out) { *out << row.name; }

class RepeatedFrameTest : public ::testing::TestWithParam<ModelRow> {};

TEST_P(RepeatedFrameTest, AModuleSendingEachFrameTwiceGivesTheCaptureOfOneSendingItOnce) {
  Captured expected;
  CameraModuleDevice::State asked_once;
  {  // gone before the other bench paints: a module alone paints its seed's frames
    Bench once(GetParam(), 1);
    expected = Capture(*once.model, GetParam(), kCaptureTimeoutMs);
    ASSERT_EQ(expected.result, 1) << "the module sending each frame once";
    asked_once = once.device->Snapshot();
  }
  Bench twice(GetParam(), 2);
  const Captured got = Capture(*twice.model, GetParam(), kCaptureTimeoutMs);
  ASSERT_EQ(got.result, 1) << "no capture from the module sending each frame twice ("
                           << twice.device->Snapshot().frames << " frames)";
  ASSERT_EQ(got.pixels.size(), static_cast<size_t>(GetParam().width) * GetParam().height);
  int windows = 0;
  EXPECT_EQ(twice.model->MeasureFingerPresence(got.pixels.data(), &windows, nullptr), 1)
      << "the image shows no finger (" << windows << " windows)";
  EXPECT_TRUE(got.pixels == expected.pixels)
      << "not the frame the module sending each frame once gave";
  // A frame sent again costs its one transfer and nothing else: the capture
  // asks for the same frames as from the module sending each once, and for
  // each at most as often as it comes.
  const auto asked_twice = twice.device->Snapshot();
  EXPECT_EQ(asked_twice.frames, asked_once.frames) << "frames the module made";
  EXPECT_LE(asked_twice.frame_requests, 2 * asked_once.frame_requests)
      << "image transfers: " << asked_once.frame_requests << " for frames sent once";
}

// Types 2 and 3 pace their stream themselves, a pause after every frame: a
// frame sent again right after its first send must not cost a pause of its
// own, or a capture from a module sending each frame twice needs twice the
// time and misses a timeout that suffices for the same frames sent once. On
// the fake clock the module's frame period paces both captures alike.
TEST_P(RepeatedFrameTest, ConfirmsWithinTheTimeTheSameFramesSentOnceNeed) {
  const ModelRow& row = GetParam();
  int needed_ms = 0;
  {  // gone before the other bench paints: a module alone paints its seed's frames
    Bench once(row, 1);
    const platform::Millis start = once.clock.NowMs();
    ASSERT_EQ(Capture(*once.model, row, kCaptureTimeoutMs).result, 1);
    needed_ms = static_cast<int>(once.clock.NowMs() - start);
  }
  Bench twice(row, 2);
  const platform::Millis twice_start = twice.clock.NowMs();
  const Captured got = Capture(*twice.model, row, needed_ms);
  EXPECT_EQ(got.result, 1) << "no capture within the " << needed_ms
                           << " ms the frames sent once needed ("
                           << twice.device->Snapshot().frame_requests << " image transfers)";
  EXPECT_LE(twice.clock.NowMs() - twice_start, static_cast<platform::Millis>(needed_ms));
}

TEST_P(RepeatedFrameTest, AStreamFlagsTheFingerOfAModuleSendingEachFrameTwice) {
  Bench twice(GetParam(), 2);
  CFingerprintSensor& model = *twice.model;
  ASSERT_EQ(model.SetTimeout(0), 0);
  model.SetCaptureMode(kCaptureModeStreaming);
  ASSERT_EQ(model.StartStreaming(), 1);
  std::string flags;
  for (int k = 0; k < 40 && flags.find('1') == std::string::npos; ++k) {
    uint8_t* image = nullptr;
    int width = 0, height = 0, finger = 0, flag = 0, stop = 0;
    ASSERT_EQ(model.GetNextFrame(&image, nullptr, &width, &height, &finger, &flag, &stop, nullptr),
              1);
    flags += finger != 0 ? '1' : '0';
  }
  model.ReleaseStreamBuffers();
  (void)model.StopStreaming(1);
  EXPECT_NE(flags.find('1'), std::string::npos) << "finger flags of the frames: " << flags;
}

TEST_P(RepeatedFrameTest, AFrozenSensorStillNeverSettles) {
  for (const int sends : {1, 2}) {
    SCOPED_TRACE("each frame sent " + std::to_string(sends) + " times before the freeze");
    Bench bench(GetParam(), sends);
    const Captured first = Capture(*bench.model, GetParam(), kCaptureTimeoutMs);
    ASSERT_EQ(first.result, 1);
    bench.device->FreezeSensor(true);
    bench.device->SetScript(sim::vendor_device::PresenceScript().Empty(1));
    for (int k = 1; k <= 2; ++k) {
      const Captured again = Capture(*bench.model, GetParam(), kFrozenTimeoutMs);
      EXPECT_EQ(again.result, 0) << "capture " << k << " on the frozen sensor handed out "
                                 << (again.pixels == first.pixels ? "the previous capture's image"
                                                                  : "an image");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CameraModuleModels, RepeatedFrameTest, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sensor::camera_module
