// The type-6 model against the virtual type-6 scanner on a simulated bus: the device protocol,
// the memory and ID-block rules at open, the frame window, and the acquisition thread with the
// capture operations on it. The device runs on the system clock (it answers at once). The model's
// clock is a fake one: where a capture polls the acquisition thread it is a step clock, so each
// empty poll waits for the thread's next pass instead of racing it (on a loaded machine a pass
// can outlast any number of real-time polls).
#include "sensor/type6/velmora_sensor6.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/step_clock.h"
#include "platform/thread_start_refusal.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/frame_pair/testing/late_answers.h"
#include "sensor/frame_pair/testing/row_alike_nonsense.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type6/type6_device.h"

namespace sensor::type6 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::type6::Type6Device;
using sim::type6::Type6Memory;
using sim::type6::Type6Options;
using sim::vendor_device::PresenceScript;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kGenerousTimeoutMs = 240'000;
constexpr uint8_t kFrameEndpoint = 0x81;
// Seeds of the scanners the case tables plug one after the other, apart from the default seed
// and from each other's: a scanner painting the frames of one before it on the same driver path
// would hand out that one's last capture again, byte for byte.
constexpr uint64_t kFaultCaseSeeds = 1000;
constexpr uint64_t kFakeCaseSeeds = 2000;
// The scanner of the model-file load during a fake capture: the default seed's finger is
// captured by other tests of the same process, and that print again is no new capture.
constexpr uint64_t kModelLoadSeed = 3000;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const sim::fingerprint::Impression& Print() {
  static const auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 61);
  return *print;
}

PresenceScript FingerFromTheStart() { return PresenceScript().Hold(1'000'000); }

// Scenes are costly to build (the host's geometry is inverted for every raw pixel); the tests
// share one per rendering and geometry.
std::shared_ptr<const sim::frame_pair::FramePairScene> SceneFor(const Type6Options& options) {
  static std::mutex mutex;
  static std::map<std::tuple<bool, int, int, int, int, uint64_t>,
                  std::shared_ptr<const sim::frame_pair::FramePairScene>>
      scenes;
  const auto key =
      std::make_tuple(options.fake, options.memory.WindowX(), options.memory.WindowY(),
                      options.memory.ScaleX(), options.memory.ScaleY(), options.config.seed);
  std::lock_guard lock(mutex);
  auto& scene = scenes[key];
  if (!scene) scene = sim::type6::MakeType6Scene(Print(), options);
  return scene;
}

class Type6Test : public ::testing::Test {
 public:
  Type6Test() : bus_(std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock())) {}

  // The acquisition thread's progress as a step clock sees it: the ring index it published last.
  int64_t Progress() const {
    if (!sensor_ || !sensor_->AcquisitionRunning()) return platform::StepClock::kIdle;
    return sensor_->ring_index();
  }

  // Plugs a device with `options` and opens the model on it; `model_clock` runs the model's
  // sleeps and its capture timeout.
  void Open(Type6Options options = sim::type6::Type6DefaultOptions(),
            platform::Clock& model_clock = platform::SystemClock(),
            std::shared_ptr<const sim::frame_pair::FramePairScene> scene = nullptr) {
    if (!scene) scene = SceneFor(options);
    device_ = std::make_shared<Type6Device>(std::move(scene), std::move(options),
                                            platform::SystemClock());
    id_ = bus_->Plug(device_);
    sensor_ = std::make_unique<CVelmoraSensor6>(
        0, nullptr, platform::usb::DeviceManager::Create(bus_), model_clock);
    ASSERT_EQ(sensor_->opened_index(), 0);
    sensor_->SetTimeout(kGenerousTimeoutMs);
  }
  void OpenWithScript(PresenceScript script, platform::Clock& clock = platform::SystemClock()) {
    Type6Options options = sim::type6::Type6DefaultOptions();
    options.config.script = std::move(script);
    Open(std::move(options), clock);
  }

  // The payloads of the logged out requests with this code.
  std::vector<std::vector<uint8_t>> Sent(uint8_t request) const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : device_->RequestLog())
      if (r.request == request && !r.in) out.push_back(r.data);
    return out;
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  std::shared_ptr<Type6Device> device_;
  platform::usb::DeviceId id_{};
  // Model clocks for captures that poll the thread (they outlive the model): with `poller_waits_`
  // each empty poll waits for the thread's next pass; with `thread_waits_` the thread's pauses
  // last until the capture has ended and stops it.
  platform::StepClock poller_waits_{[this] { return Progress(); },
                                    platform::StepClock::Waiting::kOwnerThread};
  platform::StepClock thread_waits_{[this] { return Progress(); },
                                    platform::StepClock::Waiting::kOtherThreads};
  // A fake model clock for the tests that need no thread's progress; it outlives the model, which
  // times its requests on it up to its destruction.
  platform::FakeClock fake_clock_;
  std::unique_ptr<CVelmoraSensor6> sensor_;
};

TEST(Type6Settings, RangesAndFixedAnswersWithoutADevice) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  CVelmoraSensor6 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus));
  EXPECT_EQ(sensor.opened_index(), -1);
  EXPECT_EQ(sensor.current_index(), -1);
  // Every read left its zeroed buffer: exposure 230, the uncalibrated window.
  EXPECT_EQ(sensor.GetExposure(), 230);
  EXPECT_EQ(sensor.window_x(), -118);
  EXPECT_EQ(sensor.window_y(), -108);
  EXPECT_EQ(sensor.GetImageSizeMode(), 1) << "the open sets mode 1 before it tries";

  const struct {
    const char* name;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"SetExposure(492)", [&] { return sensor.SetExposure(492); }, 1},
      {"SetExposure(493)", [&] { return sensor.SetExposure(493); }, 0},
      {"SetExposure(-1)", [&] { return sensor.SetExposure(-1); }, 0},
      {"GetExposure", [&] { return sensor.GetExposure(); }, 492},
      {"SetBrightness(256)", [&] { return sensor.SetBrightness(256); }, 0},
      {"SetBrightness(255)", [&] { return sensor.SetBrightness(255); }, 1},
      {"GetBrightness", [&] { return sensor.GetBrightness(); }, 255},
      {"SetSensitivity(8)", [&] { return sensor.SetSensitivity(8); }, 0},
      {"SetSensitivity(0)", [&] { return sensor.SetSensitivity(0); }, 1},
      {"GetSensitivity", [&] { return sensor.GetSensitivity(); }, 0},
      {"SetImageSizeMode(2)", [&] { return sensor.SetImageSizeMode(2); }, kInvalidParameters},
      {"GetImageWidth (mode 1)", [&] { return sensor.GetImageWidth(6); }, 288},
      {"GetImageHeight (mode 1)", [&] { return sensor.GetImageHeight(6); }, 340},
      {"SetImageSizeMode(0)", [&] { return sensor.SetImageSizeMode(0); }, 0},
      {"GetImageWidth (mode 0)", [&] { return sensor.GetImageWidth(6); }, 315},
      {"GetImageHeight (mode 0)", [&] { return sensor.GetImageHeight(6); }, 354},
      {"SetOption230(2)", [&] { return sensor.SetOption230(2); }, kInvalidParameters},
      {"SetOption230(1)", [&] { return sensor.SetOption230(1); }, 0},
      {"GetOption230", [&] { return sensor.GetOption230(); }, 1},
      {"GetModelEnabled", [&] { return sensor.GetModelEnabled(); }, 0},
      {"SetModelEnabled", [&] { return sensor.SetModelEnabled(0); }, 1},
      {"StartStreaming closed", [&] { return sensor.StartStreaming(); }, 0},
      {"StartPreview closed", [&] { return sensor.StartPreview(); }, 0},
      {"IsFingerOn closed", [&] { return sensor.IsFingerOn(); }, 0},
      {"IsFakeDetectionAvailable (built-in)", [&] { return sensor.IsFakeDetectionAvailable(); }, 1},
      {"ReadSerial closed",
       [&] {
         char b[32];
         return sensor.ReadSerial(b, 32);
       },
       0},
      {"WriteIdBlock closed",
       [&] {
         uint8_t b[32] = {};
         return sensor.WriteIdBlock(b);
       },
       0},
      {"ReadDeviceInfo closed",
       [&] {
         uint8_t b[2];
         return sensor.ReadDeviceInfo(b, 2);
       },
       0},
      {"CaptureRawFrame closed",
       [&] {
         std::vector<uint8_t> f(kFrameBytes);
         int w, h;
         return sensor.CaptureRawFrame(f.data(), &w, &h);
       },
       0},
      {"ReadDeviceSettings", [&] { return sensor.ReadDeviceSettings(); }, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  EXPECT_STREQ(sensor.GetModelName(), "Quillon Oxel2");
  EXPECT_STREQ(sensor.GetModelCode(), "KXO2");
}

TEST_F(Type6Test, OpenReadsMemoryAndSetsTheWindow) {
  const struct {
    const char* name;
    Type6Memory memory;
    const char* id;
    int exposure, window_x, window_y;
    std::vector<uint8_t> window_payload;
  } cases[] = {
      {"calibrated", Type6Memory::Calibrated(), sim::type6::kIdAfterChange, 230, 0, 0, {22, 16}},
      // The memory and ID-block rules are tabled on ParseDeviceSettings; these show the device's
      // bytes reaching them (each open rebuilds the remap tables, costly under the sanitizers).
      // The placement request stops at its reach; the origin (the correction's shift) does not.
      {"older sensor, window correction",
       Type6Memory::Calibrated(300, 118, 108, 130, 0),
       sim::type6::kIdBeforeChange,
       200,
       120,
       -20,
       {64, 0}},
      {"erased", Type6Memory::Erased(), sim::type6::kIdSample, 165, 0, 0, {22, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Type6Options options = sim::type6::Type6DefaultOptions();
    options.memory = c.memory;
    options.config.id_block = sim::type6::Type6IdBlock(c.id);
    // No frames are read: the default scene will do for every memory.
    Open(options, platform::SystemClock(), SceneFor(sim::type6::Type6DefaultOptions()));
    EXPECT_EQ(sensor_->GetExposure(), c.exposure);
    EXPECT_EQ(sensor_->window_x(), c.window_x);
    EXPECT_EQ(sensor_->window_y(), c.window_y);
    EXPECT_EQ(sensor_->GetImageSizeMode(), 1);
    EXPECT_EQ(sensor_->cropped_mode(), 1);
    // Reading the settings again does not halve twice.
    EXPECT_EQ(sensor_->ReadDeviceSettings(), 1);
    EXPECT_EQ(sensor_->GetExposure(), c.exposure);
    const auto windows = Sent(request::kWindowPlacement.code);
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.back(), c.window_payload);
    EXPECT_EQ(device_->State6().window_left, c.window_payload[0]);
    EXPECT_EQ(device_->State6().window_top, c.window_payload[1]);
    EXPECT_EQ(device_->Count(request::kUsbSpeed.code), 2u);
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

TEST_F(Type6Test, IdentityRequests) {
  Open();
  char serial[32] = {};
  EXPECT_EQ(sensor_->ReadSerial(serial, 32), 1);
  EXPECT_STREQ(serial, sim::type6::kIdAfterChange);
  device_->FailRequest(request::kReadIdBlock.code);
  EXPECT_EQ(sensor_->ReadSerial(serial, 32), 0) << "a failed read is no serial";
  EXPECT_EQ(sensor_->ReadSerial(nullptr, 32), 0);

  uint8_t block[32] = {};
  std::memcpy(block, "KXO2-0042", 9);
  device_->ClearRequestLog();
  EXPECT_EQ(sensor_->WriteIdBlock(block), 1);
  const auto log = device_->RequestLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].request, request::kGuard.code);
  EXPECT_EQ(log[0].data, std::vector<uint8_t>{1});
  EXPECT_EQ(log[1].request, request::kWriteIdBlock.code);
  EXPECT_EQ(log[2].request, request::kGuard.code);
  EXPECT_EQ(log[2].data, std::vector<uint8_t>{0});
  EXPECT_EQ(sensor_->ReadSerial(serial, 32), 1);
  EXPECT_STREQ(serial, "KXO2-0042");

  const uint8_t info[2] = {0x12, 0x34};
  EXPECT_EQ(sensor_->WriteDeviceInfo(info, 2), 1);
  uint8_t back[2] = {};
  EXPECT_EQ(sensor_->ReadDeviceInfo(back, 2), 1);
  EXPECT_EQ(back[0], 0x12);
  EXPECT_EQ(back[1], 0x34);
  device_->FailRequest(request::kWriteInfo.code);
  EXPECT_EQ(sensor_->WriteDeviceInfo(info, 2), 0);
}

TEST_F(Type6Test, CroppedWindowLandsAtItsOffsetsAndReadsFourOutside) {
  Open();
  device_->SetStuckSensor(77);
  std::vector<uint8_t> frame(kFrameBytes, 0);
  ASSERT_EQ(sensor_->ReadHeader(request::kHeaderN.code, nullptr), 1);
  ASSERT_EQ(sensor_->ReadFrame(frame.data()), 1);
  // Payload [22, 16]: rows 16..463 and columns 22..597 hold the window.
  const auto at = [&](int r, int c) {
    return int{frame[static_cast<size_t>(r) * kFrameWidth + c]};
  };
  const struct {
    int r, c, expected;
  } points[] = {{16, 22, 77},  {463, 597, 77}, {15, 22, 4}, {16, 21, 4},
                {464, 300, 4}, {300, 598, 4},  {0, 0, 4},   {479, 639, 4}};
  for (const auto& p : points) EXPECT_EQ(at(p.r, p.c), p.expected) << p.r << "," << p.c;

  // The window shows the scene where the full frame does.
  device_->SetStuckSensor(std::nullopt);
  device_->SetScript(FingerFromTheStart());
  std::vector<uint8_t> full(kFrameBytes);
  ASSERT_EQ(sensor_->ReadHeader(request::kHeaderN.code, nullptr), 1);
  ASSERT_EQ(sensor_->ReadFrame(frame.data()), 1);
  ASSERT_EQ(sensor_->SetCroppedMode(0), 1);
  EXPECT_FALSE(device_->State6().cropped);
  ASSERT_EQ(sensor_->ReadHeader(request::kHeaderN.code, nullptr), 1);
  ASSERT_EQ(sensor_->ReadFrame(full.data()), 1);
  int64_t difference = 0, n = 0;
  for (int r = 16; r < 464; r += 3)
    for (int c = 22; c < 598; c += 3, ++n) {
      const size_t i = static_cast<size_t>(r) * kFrameWidth + c;
      difference += std::abs(frame[i] - full[i]);
    }
  EXPECT_LT(difference / n, 16) << "only noise and brightness jitter differ";
  EXPECT_GT(difference / n, 0);
}

TEST_F(Type6Test, ReadFrameTimedAcknowledgesAndResetsAfterAFailure) {
  platform::FakeClock& clock = fake_clock_;
  Open(sim::type6::Type6DefaultOptions(), clock);
  std::vector<uint8_t> frame(kFrameBytes);
  uint32_t ms = 99;
  EXPECT_EQ(sensor_->ReadFrameTimed(frame.data(), 0, &ms), 1);
  EXPECT_EQ(ms, 0u);
  device_->ClearRequestLog();
  ASSERT_EQ(sensor_->ReadHeader(request::kHeaderN.code, nullptr), 1);
  EXPECT_EQ(sensor_->ReadFrameTimed(frame.data(), kFrameBytes, &ms), 1);
  EXPECT_EQ(Sent(request::kFrameDone.code), std::vector<std::vector<uint8_t>>{{0}});
  bus_->InjectFault(
      id_, FaultRule::Short(FaultRule::OnBulk(kFrameEndpoint, FaultKind::kShortTransfer), 1000));
  ASSERT_EQ(sensor_->ReadHeader(request::kHeaderN.code, nullptr), 1);
  EXPECT_EQ(sensor_->ReadFrameTimed(frame.data(), kFrameBytes, &ms), 0) << "a short frame fails";
  bus_->Unplug(id_);
  EXPECT_EQ(sensor_->ReadFrameTimed(frame.data(), kFrameBytes, &ms), 0) << "no device";
  EXPECT_EQ(sensor_->VendorWrite(request::kSensorFlags.code, frame.data(), 1), 0);
}

// --- The acquisition thread and the captures on it. ---

TEST_F(Type6Test, CaptureImageHandsOutTheFingerInBothSizes) {
  OpenWithScript(sim::frame_pair::PlacementScript({}), poller_waits_);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(width, kSmallImageWidth);
  EXPECT_EQ(height, kSmallImageHeight);
  int count = 0;
  double brightness = 0;
  sensor_->SetImageSizeMode(1);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, &count, &brightness), 1);
  EXPECT_EQ(device_->State().flags, 0) << "flags cleared at the end";

  ASSERT_EQ(sensor_->SetImageSizeMode(0), 0);
  device_->SetScript(sim::frame_pair::PlacementScript({}));
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, &count, &brightness), 1);
  EXPECT_GE(count, 5);
  int white_last_column = 0;
  for (int y = 0; y < kImageHeight; ++y)
    white_last_column += image[static_cast<size_t>(y) * kImageWidth + kImageWidth - 1] == 255;
  EXPECT_EQ(white_last_column, kImageHeight) << "column 314 is never fused";
}

// Frames of nonsense whose rows resemble their neighbours while a finger touches the platen (the
// device senses its contact): the model hands none of its images out as a finger, in a stream or
// as a capture's print, and the same object captures the finger once the device talks sense
// again.
TEST_F(Type6Test, RowAlikeNonsenseIsNoFinger) {
  OpenWithScript(FingerFromTheStart());
  ASSERT_NO_FATAL_FAILURE(frame_pair::ExpectNoFingerOnRowAlikeNonsense(
      *sensor_, *bus_, id_, kFrameEndpoint, kFrameWidth));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  int count = 0;
  double brightness = 0;
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, &count, &brightness), 1);
}

// The first confirmed pairs of a capture are nonsense the print check refuses: the capture looks
// on and captures the finger.
TEST_F(Type6Test, APairThePrintCheckRefusesLeavesTheCaptureLooking) {
  OpenWithScript(FingerFromTheStart(), poller_waits_);
  sensor_->SetCaptureMode(kCaptureModeSingle);
  // The device sends its cropped window.
  frame_pair::ExpectCaptureLooksPastRefusedPairs(*sensor_, *bus_, id_, kFrameEndpoint, kWindowWidth,
                                                 40);
}

TEST_F(Type6Test, ConfirmationNeedsConsecutiveFingerFrames) {
  // Single-capture mode ends the thread at the first flagged slot. The tests start at ring
  // index 2 (the fourth pass), so c = needed + 3 falls on pass needed + 6 at the earliest: pass
  // 7 (c = 4) at sensitivity 7, pass 11 (c = 8) at sensitivity 0. At sensitivity 0 a block needs
  // 14 of 17 blocks full in both frames, which a pass of the simulated finger may miss now and
  // then (a miss restarts the count), so only its earliest pass is fixed.
  const struct {
    int sensitivity;
    int passes;
    bool exact;
  } cases[] = {{7, 7, true}, {0, 11, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sensitivity);
    OpenWithScript(FingerFromTheStart());
    ASSERT_EQ(sensor_->SetSensitivity(c.sensitivity), 1);
    sensor_->SetCaptureMode(kCaptureModeSingle);
    ASSERT_EQ(sensor_->StartStreaming(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !sensor_->AcquisitionRunning(); }));
    const int passes = static_cast<int>(device_->State().pairs) - 1;  // less the start frame
    if (c.exact) {
      EXPECT_EQ(passes, c.passes);
      EXPECT_EQ(sensor_->ring_index(), c.passes - 1);
    } else {
      EXPECT_GE(passes, c.passes);
    }
    std::vector<uint8_t> pair(kPairBytes);
    ASSERT_EQ(sensor_->GetLatestFramePair(pair.data()), 1);
    EXPECT_EQ(pair[kPairFingerOffset], 1);
    EXPECT_EQ(sensor_->GetLatestFramePair(pair.data()), 0) << "handed out already";
    EXPECT_EQ(device_->State().flags, 0) << "the thread cleared the flags as it ended";
    sensor_->StopStreaming(0);
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

TEST_F(Type6Test, WorkingExposureAlternatesUntilAFingerIsConfirmed) {
  const struct {
    int reference;
    int low, high;
  } cases[] = {{230, 184, 460}, {260, 208, 491}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    OpenWithScript(sim::frame_pair::EmptyScript());
    ASSERT_EQ(sensor_->SetExposure(c.reference), 1);
    sensor_->SetCaptureMode(kCaptureModeStreaming);
    device_->ClearRequestLog();
    ASSERT_EQ(sensor_->StartStreaming(), 1);
    ASSERT_TRUE(WaitUntil([&] { return sensor_->ring_index() >= 6; }));
    sensor_->StopStreaming(0);
    // The thread's settings are those sent after the stream mode went on: the start frame's
    // come before it, and the thread may have begun before StartStreaming returned.
    const auto log = device_->RequestLog();
    const auto stream_on = std::find_if(log.begin(), log.end(), [](const auto& r) {
      return r.request == request::kStreamMode.code && !r.in;
    });
    ASSERT_NE(stream_on, log.end());
    EXPECT_EQ(
        std::count_if(log.begin(), stream_on,
                      [](const auto& r) { return r.request == request::kSettings.code && !r.in; }),
        1)
        << "the start frame's";
    std::vector<std::vector<uint8_t>> settings;
    for (auto r = stream_on; r != log.end(); ++r)
      if (r->request == request::kSettings.code && !r->in) settings.push_back(r->data);
    ASSERT_GE(settings.size(), 6u);
    // The thread's first pass (ring index -1) counts as odd.
    for (size_t i = 0; i < 6; ++i) {
      const int working = settings[i][3] << 8 | settings[i][4];
      const int reference = settings[i][0] << 8 | settings[i][1];
      EXPECT_EQ(working, i % 2 == 0 ? c.high : c.low) << i;
      EXPECT_EQ(reference, c.reference) << i;
    }
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

TEST_F(Type6Test, FailedFrameReadsSwitchToCroppedModeThenEndTheThread) {
  platform::FakeClock& clock = fake_clock_;  // the 100 ms pauses after failed reads cost nothing
  OpenWithScript(sim::frame_pair::EmptyScript(), clock);
  FaultRule timeouts = FaultRule::OnBulk(kFrameEndpoint, FaultKind::kTimeout);
  timeouts.skip = 1;  // the start frame of StartStreaming reads fine
  timeouts.times = -1;
  bus_->InjectFault(id_, timeouts);
  device_->ClearRequestLog();
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_TRUE(WaitUntil([&] { return !sensor_->AcquisitionRunning(); }));
  EXPECT_EQ(device_->Count(request::kStatusA.code), 6u) << "the sixth failure ends the thread";
  EXPECT_EQ(Sent(request::kCroppedMode.code).size(), 2u) << "from the fourth failure on";
  EXPECT_EQ(device_->Count(request::kHeaderN.code), 1u) << "only the start frame's";
  EXPECT_EQ(sensor_->ring_index(), -1);
  sensor_->StopStreaming(0);
}

TEST_F(Type6Test, GetNextFrameReportsStopOnTheSixthCallAfterTheThreadEnded) {
  OpenWithScript(sim::frame_pair::EmptyScript());
  sensor_->SetTimeout(0);
  device_->FailRequest(request::kStatusA.code, 0, -1);
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_TRUE(WaitUntil([&] { return !sensor_->AcquisitionRunning(); }));
  for (int call = 1; call <= 7; ++call) {
    uint8_t* image = nullptr;
    int w = -1, h = -1, finger = -1, flag = -1, stop = -1;
    const int result =
        sensor_->GetNextFrame(&image, nullptr, &w, &h, &finger, &flag, &stop, nullptr);
    EXPECT_EQ(result, 0) << call;
    EXPECT_EQ(stop, call >= 6 ? 1 : 0) << call;
    EXPECT_EQ(finger, 0);
  }
  sensor_->StopStreaming(0);
}

// A sound device whose frame pair comes late, as a pass of the acquisition thread does on a busy
// machine: the capture waits for it, however many of its polls find nothing meanwhile. Real
// time: the device answers the second pass's status request 2 s late (well within the request's
// timeout), which is longer than all of the capture's empty polls of a millisecond take.
TEST_F(Type6Test, ACaptureWaitsForAPairThatComesLateFromASoundDevice) {
  OpenWithScript(FingerFromTheStart());
  FaultRule late_pass =
      FaultRule::Delayed(FaultRule::OnControl(request::kStatusA.code, FaultKind::kDelay), 2'000);
  late_pass.skip = 1;  // the first pass comes at once, the second one late
  bus_->InjectFault(id_, late_pass);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  int delayed = 0;
  for (const auto& r : bus_->Requests()) delayed += r.fault == FaultKind::kDelay ? 1 : 0;
  EXPECT_EQ(delayed, 1) << "the late pass was played";
}

// The capture gives up on its empty polls (-1) only once the acquisition thread has ended: while
// the thread runs, a pass that publishes nothing for long holds the capture until its timeout.
TEST_F(Type6Test, CaptureImageGivesUpOnEmptyPollsOnlyOnceTheThreadEnded) {
  constexpr int kTimeoutMs = 2'000;
  {
    SCOPED_TRACE("the thread's pause after a failed read outlasts the polls");
    // The pause lasts until the capture stops the thread: the capture's polls (at once on the
    // fake clock) find nothing new, however the machine shares its cores.
    OpenWithScript(FingerFromTheStart(), thread_waits_);
    sensor_->SetTimeout(kTimeoutMs);
    FaultRule stall = FaultRule::OnBulk(kFrameEndpoint, FaultKind::kStall);
    stall.skip = 1;  // the start frame of StartStreaming reads fine
    bus_->InjectFault(id_, stall);
    const platform::Millis start = thread_waits_.NowMs();
    uint8_t* image = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(sensor_->CaptureImage(&image, &w, &h), 0) << "its timeout ended it";
    EXPECT_FALSE(sensor_->AcquisitionRunning()) << "stopped at the end";
    EXPECT_GE(thread_waits_.NowMs() - start, platform::Millis{kTimeoutMs});
    EXPECT_EQ(thread_waits_.impatient_sleeps(), 0);
    sensor_.reset();
    bus_->Unplug(id_);
  }
  {
    SCOPED_TRACE("every frame read fails: the sixth failure ends the thread, after the polls");
    // Each of the thread's pauses after a failed read lasts until the capture has polled for
    // another 600 ms of its clock's time (or has stopped the thread): the thread ends well after
    // 500 empty polls.
    platform::StepClock clock(
        [this, &clock] {
          const int64_t running = Progress();
          return running == platform::StepClock::kIdle ? running
                                                       : static_cast<int64_t>(clock.NowMs() / 600);
        },
        platform::StepClock::Waiting::kOtherThreads);
    OpenWithScript(FingerFromTheStart(), clock);
    FaultRule stall = FaultRule::OnBulk(kFrameEndpoint, FaultKind::kStall);
    stall.skip = 1;
    stall.times = -1;
    bus_->InjectFault(id_, stall);
    uint8_t* image = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(sensor_->CaptureImage(&image, &w, &h), -1);
    EXPECT_FALSE(sensor_->AcquisitionRunning());
    EXPECT_EQ(clock.impatient_sleeps(), 0);
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

TEST_F(Type6Test, InjectedFaultsEndCapturesCleanly) {
  // Captures end by the faults alone: each empty poll waits for the thread's next pass.
  const struct {
    const char* name;
    std::function<void(Type6Test&)> inject;
    int expected;
  } cases[] = {
      {"settings refused mid-stream",
       [](Type6Test& t) { t.device_->FailRequest(request::kSettings.code, 3, -1); }, 0},
      {"header A refused",
       [](Type6Test& t) { t.device_->FailRequest(request::kStatusA.code, 2, -1); }, 0},
      {"short transfers now and then",
       [](Type6Test& t) {
         FaultRule r =
             FaultRule::Short(FaultRule::OnBulk(kFrameEndpoint, FaultKind::kShortTransfer), 4096);
         r.skip = 2;
         r.times = 3;
         t.bus_->InjectFault(t.id_, r);
       },
       1},
      {"three bulk timeouts in a row",
       [](Type6Test& t) {
         FaultRule r = FaultRule::OnBulk(kFrameEndpoint, FaultKind::kTimeout);
         r.skip = 3;
         r.times = 3;
         t.bus_->InjectFault(t.id_, r);
       },
       1},
  };
  int scanner = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Type6Options options = sim::type6::Type6DefaultOptions();
    options.config.script = sim::frame_pair::PlacementScript({});
    options.config.seed = kFaultCaseSeeds + static_cast<uint64_t>(++scanner);
    Open(std::move(options), poller_waits_);
    sensor_->SetTimeout(0);
    c.inject(*this);
    uint8_t* image = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(sensor_->CaptureImage(&image, &w, &h), c.expected);
    EXPECT_FALSE(sensor_->AcquisitionRunning());
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

TEST_F(Type6Test, UnplugWhileStreamingStops) {
  OpenWithScript(sim::frame_pair::EmptyScript(), poller_waits_);
  sensor_->SetTimeout(0);
  std::atomic<int> result{-5};
  std::thread capture([&] {
    poller_waits_.Adopt();
    uint8_t* image = nullptr;
    int w = 0, h = 0;
    result = sensor_->CaptureImage(&image, &w, &h);
  });
  ASSERT_TRUE(WaitUntil([&] { return sensor_->ring_index() >= 1; }));
  bus_->Unplug(id_);
  capture.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(sensor_->StartStreaming(), 1) << "still open: the start frame just fails";
  sensor_->StopStreaming(0);
}

// Control requests that hang (each waits out the transfer timeout of 5 s): a capture whose
// timeout passed, or that was aborted, sends nothing more. Only the request already on the bus
// is waited for, so the capture and the abort take one transfer timeout, not one per request
// the capture still had in mind. Counted on the bus, so load cannot change the verdict. The
// captures that an abort ends poll the stream thread on a step clock: each empty poll waits for
// the thread's next pass, so a pass that outlasts 500 polls of a millisecond (a loaded machine,
// played here by a late status answer) never ends the capture before the abort does.
TEST_F(Type6Test, HangingControlRequestsEndACaptureAtItsTimeoutAndAnAbortAtOnce) {
  FaultRule hang;
  hang.kind = platform::usb::RequestKind::kControl;
  hang.fault = FaultKind::kTimeout;
  hang.times = -1;
  // Hanging requests still waiting at `from` or sent after it.
  auto hung_since = [&](platform::Millis from) {
    int hung = 0;
    for (const auto& r : bus_->Requests())
      if (r.kind == platform::usb::RequestKind::kControl && r.fault == FaultKind::kTimeout &&
          r.ended > from)
        ++hung;
    return hung;
  };
  // The stream thread's first pass comes a second late.
  const FaultRule slow_pass =
      FaultRule::Delayed(FaultRule::OnControl(request::kStatusA.code, FaultKind::kDelay), 1'000);
  {
    SCOPED_TRACE("the capture's timeout passes during the first hanging request");
    OpenWithScript(FingerFromTheStart());
    sensor_->SetTimeout(1);
    bus_->InjectFault(id_, hang);
    uint8_t* image = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(sensor_->CaptureImage(&image, &w, &h), 0);
    EXPECT_LE(hung_since(0), 1);
    EXPECT_FALSE(sensor_->AcquisitionRunning());
    bus_->ClearFaults();
    sensor_.reset();
    bus_->Unplug(id_);
  }
  {
    SCOPED_TRACE("an abort while the stream thread's requests hang");
    OpenWithScript(sim::frame_pair::EmptyScript(), poller_waits_);
    sensor_->SetTimeout(0);
    bus_->InjectFault(id_, slow_pass);
    std::atomic<int> result{-5};
    std::thread capture([&] {
      poller_waits_.Adopt();
      uint8_t* image = nullptr;
      int w = 0, h = 0;
      result = sensor_->CaptureImage(&image, &w, &h);
    });
    // Two passes made, or the capture ended without the abort (which the result shows).
    ASSERT_TRUE(WaitUntil([&] { return sensor_->ring_index() >= 1 || result.load() != -5; }));
    bus_->InjectFault(id_, hang);
    // The thread is on its way into a hanging request, or in one.
    const platform::Millis asked = bus_->clock().NowMs();
    sensor_->AbortCapture();
    capture.join();
    EXPECT_EQ(result.load(), 0);
    // The request on the bus (or on its way there) when the abort came, nothing after it.
    EXPECT_LE(hung_since(asked), 1);
    EXPECT_FALSE(sensor_->AcquisitionRunning());
    bus_->ClearFaults();
    sensor_.reset();
    bus_->Unplug(id_);
  }
  {
    SCOPED_TRACE("a device that answers gets its sensor switched off after an abort");
    OpenWithScript(sim::frame_pair::EmptyScript(), poller_waits_);
    sensor_->SetTimeout(0);
    bus_->InjectFault(id_, slow_pass);
    std::atomic<int> result{-5};
    std::thread capture([&] {
      poller_waits_.Adopt();
      uint8_t* image = nullptr;
      int w = 0, h = 0;
      result = sensor_->CaptureImage(&image, &w, &h);
    });
    ASSERT_TRUE(WaitUntil([&] { return sensor_->ring_index() >= 1 || result.load() != -5; }));
    sensor_->AbortCapture();
    capture.join();
    EXPECT_EQ(result.load(), 0) << "the abort ended the capture, nothing before it";
    const auto flags = Sent(request::kSensorFlags.code);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.back(), std::vector<uint8_t>{0});
  }
}

TEST_F(Type6Test, StopAndRestartLoops) {
  OpenWithScript(FingerFromTheStart());
  for (int round = 0; round < 4; ++round) {
    // Single-capture mode on even rounds: the thread ends by itself and is joined at the next
    // start.
    sensor_->SetCaptureMode(round % 2 == 0 ? kCaptureModeSingle : kCaptureModeStreaming);
    ASSERT_EQ(sensor_->StartStreaming(), 1);
    ASSERT_TRUE(WaitUntil([&] { return sensor_->ring_index() >= 2; }));
    uint8_t* image = nullptr;
    int w, h, finger, flag, stop;
    ASSERT_TRUE(WaitUntil([&] {
      return sensor_->GetNextFrame(&image, nullptr, &w, &h, &finger, &flag, &stop, nullptr) == 1;
    }));
    EXPECT_NE(image, nullptr);
    sensor_->StopStreaming(0);
    EXPECT_FALSE(sensor_->AcquisitionRunning());
  }
}

TEST_F(Type6Test, LappedReaderNeverSeesAHalfWrittenSlot) {
  // The reader copies slots while the thread keeps writing; every copy it gets is one pass's
  // whole pair: a finger flag of 0 or 1 and frames corrected by that pass.
  OpenWithScript(FingerFromTheStart());
  sensor_->SetCaptureMode(kCaptureModeStreaming);
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  std::vector<uint8_t> pair(kPairBytes);
  int copies = 0;
  ASSERT_TRUE(WaitUntil([&] {
    if (sensor_->GetLatestFramePair(pair.data())) {
      EXPECT_LE(pair[kPairFingerOffset], 1);
      ++copies;
    }
    return copies >= 8;
  }));
  sensor_->StopStreaming(0);
}

TEST_F(Type6Test, TwoScannersStreamingAtOnceKeepTheirOwnState) {
  OpenWithScript(sim::frame_pair::PlacementScript({}), poller_waits_);
  auto other_bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  Type6Options options = sim::type6::Type6DefaultOptions();
  options.config.script = sim::frame_pair::EmptyScript();
  auto other_device =
      std::make_shared<Type6Device>(SceneFor(options), options, platform::SystemClock());
  other_bus->Plug(other_device);
  CVelmoraSensor6 other(0, nullptr, platform::usb::DeviceManager::Create(other_bus));
  ASSERT_EQ(other.opened_index(), 0);
  other.SetCaptureMode(kCaptureModeStreaming);
  ASSERT_EQ(other.StartStreaming(), 1);
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(sensor_->CaptureImage(&image, &w, &h), 1);
  ASSERT_TRUE(WaitUntil([&] { return other.ring_index() >= 8; }));
  // The empty scanner kept looking for a finger: its exposure still alternates.
  const int r = other.reference_exposure();
  const int working = other.working_exposure();
  EXPECT_TRUE(working == ExposureLow(r) || working == std::min(491, (200 * r + 50) / 100))
      << working;
  EXPECT_FALSE(other.few_dark_pixels());
  std::vector<uint8_t> pair(kPairBytes);
  ASSERT_EQ(other.GetLatestFramePair(pair.data()), 1);
  EXPECT_EQ(pair[kPairFingerOffset], 0);
  other.StopStreaming(0);
}

TEST_F(Type6Test, SingleFrameOperations) {
  platform::FakeClock& clock = fake_clock_;  // 90 ms settling per frame
  OpenWithScript(sim::frame_pair::EmptyScript(), clock);
  EXPECT_EQ(sensor_->IsFingerOn(), 0);
  std::vector<uint8_t> frame(kFrameBytes);
  int w = 0, h = 0;
  EXPECT_EQ(sensor_->CaptureRawFrame(frame.data(), &w, &h), 1);
  EXPECT_EQ(w, kFrameWidth);
  EXPECT_EQ(h, kFrameHeight);
  device_->SetScript(FingerFromTheStart());
  EXPECT_EQ(sensor_->IsFingerOn(), 1);
  device_->ClearRequestLog();
  EXPECT_EQ(sensor_->CaptureRawFrame(frame.data(), &w, &h), 0) << "a finger on all 30 frames";
  EXPECT_EQ(device_->Count(request::kHeaderN.code), 30u);
  EXPECT_EQ(device_->State().flags, 0);
}

// A caller may ask for single frames (here the finger test) while the acquisition thread
// streams in cropped mode: each side reads the window through its own buffers, so neither
// copies a window the other is writing (the thread sanitizer sees any shared one).
TEST_F(Type6Test, SingleFramesWhileStreamingKeepTheirOwnBuffers) {
  OpenWithScript(FingerFromTheStart());
  ASSERT_TRUE(sensor_->cropped_mode());
  sensor_->SetCaptureMode(kCaptureModeStreaming);
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_TRUE(WaitUntil([&] { return sensor_->ring_index() >= 1; }));
  // Results depend on how the requests interleave on the one device; only memory matters.
  for (int i = 0; i < 3; ++i) (void)sensor_->IsFingerOn();
  sensor_->StopStreaming(0);
}

TEST_F(Type6Test, CaptureRawAndProcessedHandsOutTheFrames) {
  OpenWithScript(sim::frame_pair::PlacementScript({}));
  std::vector<uint8_t> a(kFrameBytes), n(kFrameBytes), background(kFrameBytes, 7);
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(sensor_->CaptureRawAndProcessed(&image, a.data(), n.data(), background.data(), &w, &h),
            1);
  EXPECT_EQ(w, kImageWidth) << "always the full image";
  EXPECT_EQ(h, kImageHeight);
  EXPECT_NE(a, n);
  // The start frame was empty: the background is that frame, kept for the whole stream.
  EXPECT_NE(background, std::vector<uint8_t>(kFrameBytes, 7));
  EXPECT_GT(background[static_cast<size_t>(240) * kFrameWidth + 320], 100)
      << "corrected: a bright platen";
}

TEST_F(Type6Test, PreviewDeliversFramesAndRestartsItsSweep) {
  OpenWithScript(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetOption230(1), 0);
  // A flat bright sensor over the full frame: every preview image is white to the sweep.
  ASSERT_EQ(sensor_->SetCroppedMode(0), 1);
  device_->SetStuckSensor(200);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(sensor_->StartPreview(), 1);
    EXPECT_EQ(device_->State6().stream_mode, 0);
    uint8_t* image = nullptr;
    int status = 0, w = 0, h = 0, done = 0;
    ASSERT_TRUE(
        WaitUntil([&] { return sensor_->GetPreviewFrame(&image, &status, &w, &h, &done) == 1; }));
    EXPECT_EQ(w, kImageWidth);
    EXPECT_EQ(h, kImageHeight);
    // A sweep that starts afresh reports the first white image; one that kept the previous
    // preview's state has seen white already and reports nothing.
    EXPECT_EQ(status, 255);
    ASSERT_TRUE(
        WaitUntil([&] { return sensor_->GetPreviewFrame(&image, &status, &w, &h, &done) == 1; }));
    EXPECT_EQ(status, -1) << "white is reported once per sweep";
    sensor_->StopStreaming(0);
  }
}

// The preview thread fills the preview ring and holds the one run flag: a stream started beside
// it starts no stream thread. The start says so, leaves the preview running and the device in
// preview mode, and no frame pair comes out of the pair ring, which nothing fills.
TEST_F(Type6Test, AStreamDoesNotStartBesideARunningPreview) {
  OpenWithScript(FingerFromTheStart());
  ASSERT_EQ(sensor_->StartPreview(), 1);
  uint8_t* image = nullptr;
  int status = 0, w = 0, h = 0, done = 0;
  ASSERT_TRUE(
      WaitUntil([&] { return sensor_->GetPreviewFrame(&image, &status, &w, &h, &done) == 1; }));
  sensor_->SetCaptureMode(kCaptureModeStreaming);
  EXPECT_EQ(sensor_->StartStreaming(), 0) << "no stream thread started";
  EXPECT_TRUE(sensor_->AcquisitionRunning()) << "the preview goes on";
  EXPECT_EQ(device_->State6().stream_mode, 0) << "the device stays in preview mode";
  // While the preview publishes three more frames, every step finds no pair.
  const size_t frames = device_->Count(request::kHeaderN.code);
  int handed_out = 0, fingers = 0;
  ASSERT_TRUE(WaitUntil([&] {
    int finger = 0, flag = 0, stop = 0;
    if (sensor_->GetNextFrame(&image, nullptr, &w, &h, &finger, &flag, &stop, nullptr) == 1)
      ++handed_out;
    fingers += finger;
    return device_->Count(request::kHeaderN.code) >= frames + 3;
  }));
  EXPECT_EQ(handed_out, 0) << "frames from pair slots the preview never wrote";
  EXPECT_EQ(fingers, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return sensor_->GetPreviewFrame(&image, &status, &w, &h, &done) == 1;
  })) << "the preview ring is the preview's alone";
  sensor_->StopStreaming(0);
  EXPECT_FALSE(sensor_->AcquisitionRunning());
}

// A system that refuses the acquisition thread: the start and the capture fail at once (no 500
// empty polls, no exception), the run flag stays clear, and the next start streams.
TEST_F(Type6Test, AnAcquisitionThreadTheSystemRefusesIsAFailedStart) {
  OpenWithScript(FingerFromTheStart());
  sensor_->SetCaptureMode(kCaptureModeStreaming);
  {
    platform::ThreadStartRefusal refusal("type6-");
    EXPECT_EQ(sensor_->StartStreaming(), 0);
    EXPECT_FALSE(sensor_->AcquisitionRunning());
    sensor_->StopStreaming(0);
    EXPECT_EQ(sensor_->StartPreview(), 0);
    EXPECT_FALSE(sensor_->AcquisitionRunning());
    sensor_->StopStreaming(0);
    sensor_->SetCaptureMode(kCaptureModeSingle);
    uint8_t* image = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(sensor_->CaptureImage(&image, &w, &h), 0);
    EXPECT_EQ(refusal.refused(), 3);
  }
  sensor_->SetCaptureMode(kCaptureModeStreaming);
  ASSERT_EQ(sensor_->StartStreaming(), 1) << "the next start works";
  EXPECT_TRUE(WaitUntil([&] { return sensor_->ring_index() >= 0; }));
  sensor_->StopStreaming(0);
}

// --- Model files and the fake-finger capture. ---

// A folder of its own for one test's model files, removed with everything in it when the test
// ends. Each process its own: ctest runs the cases of one binary as parallel processes.
class Type6ModelFolder {
 public:
  Type6ModelFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("type6_models_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path_);
  }
  ~Type6ModelFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Type6ModelFolder(const Type6ModelFolder&) = delete;
  Type6ModelFolder& operator=(const Type6ModelFolder&) = delete;

  // `name` written into the folder; its full path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::filesystem::path path_;
};

// The stand-in model file; `weight` -1 makes it score every image 50 (its rectifier clears the
// negated darkness, and without a confident output the mean is 0).
std::vector<uint8_t> StandInModelFile(float weight = 1.0f) {
  liveness_net_testing::ModelRecipe recipe = liveness_net_testing::StandInModel("KXO2");
  recipe.layers.front().weights = {weight};
  const auto container = liveness_net_testing::BuildContainer(recipe);
  return liveness_net_testing::EncipherModel(container, liveness_net::NetworkModelKey());
}

TEST(Type6ModelFile, LoadsAllOrNothingAndBoundsThePath) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  CVelmoraSensor6 sensor(0, nullptr, platform::usb::DeviceManager::Create(bus));
  char path_out[512];
  EXPECT_EQ(sensor.GetModelFilePath(path_out, sizeof path_out), 0) << "built-in: no path";

  const Type6ModelFolder folder;
  // A space in the path: it is copied unchanged.
  const std::string good = folder.Write("type6 model.bin", StandInModelFile());
  ASSERT_EQ(sensor.LoadModelFile(good.c_str()), 1);
  EXPECT_EQ(sensor.IsFakeDetectionAvailable(), 1);
  ASSERT_EQ(sensor.GetModelFilePath(path_out, sizeof path_out), 1);
  EXPECT_EQ(std::string(path_out), good) << "copied unchanged";
  EXPECT_EQ(sensor.GetModelFilePath(path_out, static_cast<int>(good.size())), 0)
      << "no room for the terminator";
  EXPECT_EQ(std::string(path_out), good) << "a buffer without room is left as it was";

  EXPECT_EQ(sensor.LoadModelFile((std::string(259, 'a')).c_str()), 0) << "missing file";
  EXPECT_EQ(sensor.LoadModelFile((std::string(300, 'a')).c_str()), 0) << "too long";
  EXPECT_EQ(sensor.IsFakeDetectionAvailable(), 1) << "refused before anything changed";

  std::vector<uint8_t> truncated = StandInModelFile();
  truncated.resize(truncated.size() / 2);
  const std::string bad = folder.Write("type6_truncated.bin", truncated);
  EXPECT_EQ(sensor.LoadModelFile(bad.c_str()), 0);
  EXPECT_EQ(sensor.IsFakeDetectionAvailable(), 0) << "no partial network is left in use";
  ASSERT_EQ(sensor.GetModelFilePath(path_out, sizeof path_out), 1);
  EXPECT_EQ(std::string(path_out), good) << "the path keeps the last good file";
  uint8_t buffer[16];
  EXPECT_EQ(sensor.CaptureWithFakeLevel(buffer, 4, 4, 5, nullptr), kNotSupported);
}

TEST_F(Type6Test, FakeFingerCapture) {
  // A failed capture fills the caller's buffer with 255.
  {
    auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
    CVelmoraSensor6 closed(0, nullptr, platform::usb::DeviceManager::Create(bus));
    std::vector<uint8_t> buffer(kSmallImageWidth * kSmallImageHeight, 3);
    EXPECT_EQ(
        closed.CaptureWithFakeLevel(buffer.data(), kSmallImageWidth, kSmallImageHeight, 5, nullptr),
        kCaptureFailed);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 255));
  }
  const Type6ModelFolder folder;
  const std::string flat = folder.Write("type6_flat_model.bin", StandInModelFile(-1.0f));
  const struct {
    const char* name;
    bool fake;
    const std::string* model_file;
    int level;
    int width;
    int expected;
  } cases[] = {
      // The built-in stand-in scores darkness: a captured finger scores about 78.
      {"live finger, built-in stand-in, level 5", false, nullptr, 5, kSmallImageWidth, 0},
      {"the fake rendering is captured; the stand-in cannot tell", true, nullptr, 5,
       kSmallImageWidth, 0},
      {"a model scoring 50 at level 5", true, &flat, 5, kSmallImageWidth, -221},
      {"a model scoring 50 at level 3", true, &flat, 3, kSmallImageWidth, 0},
      {"a wrong width", false, nullptr, 5, kImageWidth, -1},
  };
  int scanner = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Type6Options options = sim::type6::Type6DefaultOptions();
    options.fake = c.fake;
    options.config.seed = kFakeCaseSeeds + static_cast<uint64_t>(++scanner);
    Open(options, poller_waits_);
    if (c.model_file) {
      ASSERT_EQ(sensor_->LoadModelFile(c.model_file->c_str()), 1);
    }
    // Each half is judged with the stored level as well: set it.
    sensor_->SetFakeFingerLevel(c.level);
    std::vector<uint8_t> buffer(static_cast<size_t>(c.width) * kSmallImageHeight, 3);
    EXPECT_EQ(
        sensor_->CaptureWithFakeLevel(buffer.data(), c.width, kSmallImageHeight, c.level, nullptr),
        c.expected);
    if (c.expected == 0) {
      EXPECT_NE(buffer, std::vector<uint8_t>(buffer.size(), 3));
    } else if (c.expected == -221) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 3));
    }
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

TEST_F(Type6Test, ModelLoadDuringAFakeCaptureKeepsTheWeightsInUse) {
  Type6Options options = sim::type6::Type6DefaultOptions();
  options.config.script = sim::frame_pair::PlacementScript({});
  options.config.seed = kModelLoadSeed;
  Open(std::move(options), poller_waits_);
  const Type6ModelFolder folder;
  const std::string good = folder.Write("type6_model.bin", StandInModelFile());
  std::atomic<bool> done{false};
  std::thread loader([&] {
    while (!done.load()) {
      EXPECT_EQ(sensor_->LoadModelFile(good.c_str()), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<uint8_t> buffer(kSmallImageWidth * kSmallImageHeight);
  const int result =
      sensor_->CaptureWithFakeLevel(buffer.data(), kSmallImageWidth, kSmallImageHeight, 0, nullptr);
  done = true;
  loader.join();
  EXPECT_EQ(result, 0);
}

// A device that answers every transfer late, just within its timeout, with a finger resting: the
// capture ends within its timeout and one late answer, an abort within the answer under way.
TEST(Type6LateAnswers, ACaptureEndsByItsTimeoutAndAnAbortWithinTheAnswerUnderWay) {
  frame_pair::LateAnswerRig rig;
  Type6Options options = sim::type6::Type6DefaultOptions();
  options.config.script = FingerFromTheStart();
  auto device = std::make_shared<Type6Device>(SceneFor(options), options, platform::SystemClock());
  const platform::usb::DeviceId id = rig.bus->Plug(device);
  {
    CVelmoraSensor6 sensor(0, nullptr, platform::usb::DeviceManager::Create(rig.bus), rig.clock);
    ASSERT_EQ(sensor.opened_index(), 0);
    rig.AnswerEverythingLate(id);
    frame_pair::ExpectLateAnswersBounded(rig, sensor);
    rig.bus->ClearFaults();
  }
  rig.bus->Unplug(id);
}

}  // namespace
}  // namespace sensor::type6
