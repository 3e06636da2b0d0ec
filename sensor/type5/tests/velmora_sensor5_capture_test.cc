// The type-5 model's capture flow against the virtual type-5 scanner on a simulated bus. The
// device and the transport's capture thread run on the system clock (the device answers at
// once); the model's clock is a fake one where a test is about its timeout, so 5 s cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/thread.h"
#include "platform/thread_start_refusal.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/frame_pair/testing/late_answers.h"
#include "sensor/frame_pair/testing/row_alike_nonsense.h"
#include "sensor/liveness_net/network_model_key.h"
#include "sensor/liveness_net/testing/network_model_builder.h"
#include "sensor/type5/dk_u600_transport.h"
#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/liveness_judgement.h"
#include "sensor/type5/velmora_sensor5.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/type5/type5_device.h"
#include "transport/frame_pair/protocol.h"

namespace sensor::type5 {
namespace {

using sim::vendor_device::PresenceScript;

// Generous: the thread sanitizer slows the per-pixel work a hundredfold.
constexpr int kGenerousTimeoutMs = 240'000;

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The model's clock for the timeout cases: a fake clock on which every sleep lasts `stride` times
// as long, so the capture loop's 10 ms poll moves the time by 250 ms and a 5 s timeout takes 20
// frame steps instead of 500 (each a full pair through the frame step, costly under the
// sanitizers). The timeout itself is measured as on any clock.
class StridingClock final : public platform::Clock {
 public:
  explicit StridingClock(uint32_t stride = 25) : stride_(stride) {}
  platform::Millis NowMs() const override { return fake_.NowMs(); }
  void SleepMs(uint32_t ms) override {
    ++sleeps_;
    fake_.SleepMs(ms * stride_);
  }
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 platform::Millis deadline, const std::function<bool()>& ready) override {
    return fake_.WaitUntil(cv, lock, deadline, ready);
  }
  int sleeps() const { return sleeps_.load(); }

 private:
  platform::FakeClock fake_;
  const uint32_t stride_;
  std::atomic<int> sleeps_{0};
};

const sim::fingerprint::Impression& Print() {
  static const auto print = sim::frame_pair::GeneratedPrint(kImageWidth, kImageHeight, 55);
  return *print;
}

class Type5CaptureFlowTest : public ::testing::Test {
 protected:
  // Plugs a device with `script` and opens the model on it; `model_clock` measures the capture
  // timeout.
  void Open(PresenceScript script, platform::Clock& model_clock = platform::SystemClock(),
            sim::type5::FingerKind finger = sim::type5::FingerKind::kLive) {
    sim::type5::Type5Options options;
    options.config.script = std::move(script);
    options.finger = finger;
    Plug(options);
    Attach(model_clock);
    ASSERT_EQ(sensor_->open_index(), 0);
  }
  // The two halves of Open, for tests that script the device before the model opens it.
  // A device plugged again within one test is another scanner at the same path: it paints frames
  // of its own seed, as no two sensors give one image byte for byte (the same frames again would be
  // taken for a frozen sensor's repeat of the last scanner's capture).
  void Plug(const sim::type5::Type5Options& options) {
    sim::type5::Type5Options own = options;
    own.config.seed += plugs_++;
    device_ = std::make_shared<sim::type5::Type5Device>(Print(), own, platform::SystemClock());
    id_ = bus_->Plug(device_);
  }
  void Attach(platform::Clock& model_clock = platform::SystemClock()) {
    auto transport = std::make_unique<transport::CDkU600>(
        nullptr, platform::usb::DeviceManager::Create(bus_), platform::SystemClock());
    transport_ = transport.get();
    sensor_ = std::make_unique<CVelmoraSensor5>(
        0, std::make_unique<DkU600Transport>(std::move(transport)), model_clock);
  }

  static double Mean(const uint8_t* image, size_t size) {
    double sum = 0;
    for (size_t i = 0; i < size; ++i) sum += image[i];
    return sum / static_cast<double>(size);
  }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<sim::type5::Type5Device> device_;
  platform::usb::DeviceId id_{};
  transport::CDkU600* transport_ = nullptr;
  std::unique_ptr<CVelmoraSensor5> sensor_;
  uint64_t plugs_ = 0;
};

TEST_F(Type5CaptureFlowTest, EmptySensorThenPressGivesAFingerImage) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  EXPECT_EQ(sensor_->IsFingerOn(), 0) << "nothing on the sensor yet";
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
  EXPECT_LT(Mean(image, kImageSize), 250.0) << "a finger image, not a blank one";
  EXPECT_FALSE(sensor_->CaptureRunning()) << "the done event is signalled";
  EXPECT_EQ(sensor_->IsFingerOn(), 1) << "the finger stays";
}

TEST_F(Type5CaptureFlowTest, FiveSecondsWithoutAFingerFailWithAWhiteBuffer) {
  StridingClock clock;
  Open(sim::frame_pair::EmptyScript(), clock);
  const platform::Millis start = clock.NowMs();
  std::vector<uint8_t> buffer(kImageSize, 7);
  int verdict = 42;
  EXPECT_EQ(sensor_->CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 0, &verdict),
            -212);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 255; }));
  EXPECT_EQ(verdict, 42) << "no verdict without an image";
  EXPECT_GE(clock.NowMs() - start, 5000);
  EXPECT_LE(clock.sleeps(), 5000 / 250 + 1) << "the poll stopped at the first step past 5 s";
  EXPECT_FALSE(sensor_->CaptureRunning());
}

TEST_F(Type5CaptureFlowTest, AfterUnplugTheSixthStepStops) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(0), 0);  // no timeout: only the thread's end can stop the stream
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_TRUE(bus_->Unplug(id_));
  ASSERT_TRUE(WaitUntil([&] { return transport_->run_flag() == 0; }));
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    uint8_t* image = nullptr;
    int width = 0, height = 0, finger = 0, flag = 0, stop = -1;
    const int result =
        sensor_->GetNextFrame(&image, nullptr, &width, &height, &finger, &flag, &stop, nullptr);
    if (step < 6) {
      EXPECT_EQ(stop, 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(stop, 1);
    }
  }
  EXPECT_EQ(sensor_->StopStreaming(0), 1);
  EXPECT_FALSE(sensor_->CaptureRunning());
}

// A system that refuses the stream or automatic-capture thread: the start fails at once (no
// exception, no capture that waits for frames that never come), the run flag is left clear, and
// once threads may start again the next start streams.
TEST_F(Type5CaptureFlowTest, AThreadTheSystemRefusesIsAFailedStartAndTheNextStartWorks) {
  Open(sim::frame_pair::EmptyScript());
  {
    platform::ThreadStartRefusal refusal("type5-");
    EXPECT_EQ(sensor_->StartStreaming(), 0);
    EXPECT_EQ(transport_->run_flag(), 0);
    (void)sensor_->StopStreaming(0);
    EXPECT_EQ(sensor_->StartAutoCapture(), 0);
    EXPECT_EQ(transport_->run_flag(), 0);
    (void)sensor_->StopAutoCapture();
    EXPECT_EQ(refusal.refused(), 2);
  }
  ASSERT_EQ(sensor_->StartStreaming(), 1) << "the next start works";
  EXPECT_EQ(transport_->run_flag(), 1);
  EXPECT_EQ(sensor_->StopStreaming(0), 1);
}

TEST_F(Type5CaptureFlowTest, AbortEndsAStreamedCaptureWithoutAnImage) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(0), 0);  // only the abort can end it
  std::atomic<int> result{-1};
  platform::Thread worker;
  ASSERT_TRUE(worker.Start([&](std::stop_token) {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    result = sensor_->CaptureImage(&image, &width, &height);
  }));
  ASSERT_TRUE(WaitUntil([&] { return sensor_->CaptureRunning(); }));
  sensor_->AbortCapture();  // returns once the capture has ended
  EXPECT_EQ(result.load(), 0);
  worker.Join();
  EXPECT_EQ(transport_->run_flag(), 0) << "the capture thread was stopped";
}

// A capture during which the device answers every request with nonsense
// ends without an image; what the object learnt from that nonsense must not
// keep it from capturing once the device talks sense again and a finger is
// placed.
TEST_F(Type5CaptureFlowTest, AfterACaptureOnNonsenseAnswersTheSameObjectCapturesAgain) {
  Open(sim::frame_pair::EmptyScript());
  for (const auto kind :
       {platform::usb::RequestKind::kBulkIn, platform::usb::RequestKind::kControl}) {
    platform::usb::FaultRule nonsense;
    nonsense.kind = kind;
    nonsense.fault = platform::usb::FaultKind::kGarbage;
    nonsense.times = -1;
    bus_->InjectFault(id_, nonsense);
  }
  // Real time: the capture ends at its timeout, whatever the nonsense shows.
  ASSERT_EQ(sensor_->SetTimeout(2000), 0);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 0);
  bus_->ClearFaults();
  device_->PlaceFinger(Print());
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
}

// A capture during which every control read answers nonsense of one shape (random bytes, all
// zeros, all 0xFF, stripes of both) while the finger comes down and rests. Once the device talks
// sense again, with the finger still resting, the same object captures it, and so does a new
// object on the same device: nothing of that nonsense outlives the capture, and no replug (no
// lifting of the finger) is needed. The capture on nonsense may end either way, as its frames
// are sound: without an image, or with a print.
TEST_F(Type5CaptureFlowTest, AfterControlReadsAnsweredNonsenseTheRestingFingerIsCaptured) {
  using platform::usb::GarbageKind;
  for (const auto kind :
       {GarbageKind::kRandom, GarbageKind::kZeros, GarbageKind::kOnes, GarbageKind::kStriped}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Open(sim::frame_pair::PlacementScript({}));
    platform::usb::FaultRule nonsense;
    nonsense.kind = platform::usb::RequestKind::kControl;
    nonsense.times = -1;
    bus_->InjectFault(id_, platform::usb::FaultRule::Garbage(nonsense, kind));
    // Real time: long enough for the finger to come down and rest.
    ASSERT_EQ(sensor_->SetTimeout(2000), 0);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    if (sensor_->CaptureImage(&image, &width, &height) == 1) {
      EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
    }
    bus_->ClearFaults();
    for (const bool new_object : {false, true}) {
      SCOPED_TRACE(new_object ? "a new object" : "the same object");
      if (new_object) {
        sensor_.reset();
        Attach();
        ASSERT_EQ(sensor_->open_index(), 0);
      }
      ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
      image = nullptr;
      EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
      if (image != nullptr) {
        EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
      }
    }
    sensor_.reset();
    ASSERT_TRUE(bus_->Unplug(id_));
  }
}

// Frames of nonsense whose rows resemble their neighbours while a finger touches the platen (the
// device senses its contact): the model hands none of its images out as a finger, in a stream or
// as a capture's print, and the same object captures the finger once the device talks sense
// again.
TEST_F(Type5CaptureFlowTest, RowAlikeNonsenseIsNoFinger) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  device_->PlaceFinger(Print());
  ASSERT_NO_FATAL_FAILURE(
      frame_pair::ExpectNoFingerOnRowAlikeNonsense(*sensor_, *bus_, id_, 0x81, kRawWidth));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
}

// The first confirmed pairs of a capture are nonsense the print check refuses: the capture looks
// on and captures the finger.
TEST_F(Type5CaptureFlowTest, APairThePrintCheckRefusesLeavesTheCaptureLooking) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  device_->PlaceFinger(Print());
  frame_pair::ExpectCaptureLooksPastRefusedPairs(*sensor_, *bus_, id_, 0x81, kRawWidth, 40);
}

TEST_F(Type5CaptureFlowTest, AutomaticCaptureWaitsForTheFinger) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->StartAutoCapture(), 1);
  int finger = 0, stop = 0;
  uint8_t* image = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    int width = 0, height = 0;
    (void)sensor_->PollAutoCapture(&image, &width, &height, &finger, &stop);
    return finger != 0 || stop != 0;
  }));
  EXPECT_EQ(finger, 1);
  EXPECT_EQ(stop, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
  EXPECT_EQ(sensor_->StopAutoCapture(), 1);
  EXPECT_FALSE(sensor_->CaptureRunning());
}

TEST_F(Type5CaptureFlowTest, AutomaticCaptureStartingOnAFingerKeepsTheEarlierBackground) {
  Open(sim::frame_pair::EmptyScript());
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  ASSERT_EQ(sensor_->StopStreaming(0), 1);
  const std::vector<uint8_t> background(sensor_->frame_step().background_frame(),
                                        sensor_->frame_step().background_frame() + kRawSize);

  device_->SetScript(PresenceScript().Hold(1000));
  ASSERT_EQ(sensor_->StartAutoCapture(), 1);
  EXPECT_TRUE(
      std::equal(background.begin(), background.end(), sensor_->frame_step().background_frame()));
  EXPECT_EQ(sensor_->StopAutoCapture(), 1);
}

struct FakeLevelCase {
  int level;
  int width, height;
  int result;
  int verdict;  // 99: not written
  bool set_fails;
  sim::type5::MultiExposures exposures;  // empty: the device's own
  const char* reason;
};

// Runs each case as one fake-finger capture of a finger placed anew.
void RunFakeLevelCases(sim::type5::Type5Device& device, CVelmoraSensor5& sensor,
                       transport::CDkU600& transport, const std::vector<FakeLevelCase>& cases) {
  for (const FakeLevelCase& c : cases) {
    SCOPED_TRACE(c.reason);
    device.SetScript(sim::frame_pair::PlacementScript({.empty = 6}));
    device.SetMultiExposures(c.exposures);
    device.FailRequest(0xE3, 0, c.set_fails ? -1 : 0);
    ASSERT_EQ(sensor.SetFakeFingerLevel(c.level), 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(c.width) * c.height, 7);
    int verdict = 99;
    EXPECT_EQ(sensor.CaptureWithFakeLevel(buffer.data(), c.width, c.height, c.level, &verdict),
              c.result);
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(sensor.capture_mode(), kCaptureModeFakeLevel);
    const bool copied = std::any_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v != 7; });
    EXPECT_EQ(copied, c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(sensor.MeasureFingerPresence(buffer.data(), nullptr, nullptr), 1);
    }
    if (c.level != 0) {
      EXPECT_EQ(transport.multi_exposure_result(), c.set_fails ? 0 : 1);
    }
  }
}

// A multi-exposure set whose frame 3 is brighter than frame 2, as a fake's uniform material
// answers them: its gain ratio is above 1.
constexpr sim::type5::MultiExposures kFakeLikeSet{357.0, 210.0, 231.0, 798.0};

// Live skin on the virtual scanner reads as live at every level: its finished image passes the
// image check (ridge and valley tones, far field, near-ridge count, quality) and its
// multi-exposure set the frame-set check.
TEST_F(Type5CaptureFlowTest, LiveFingerPassesEveryLevel) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  RunFakeLevelCases(*device_, *sensor_, *transport_,
                    {
                        {1, kImageWidth, kImageHeight, 0, 99, false, {}, "the mildest level"},
                        {5, kImageWidth, kImageHeight, 0, 99, false, {}, "the strictest level"},
                        {5,
                         kImageWidth,
                         kImageHeight,
                         0,
                         99,
                         true,
                         {},
                         "the multi-exposure set never came: the image check decides"},
                        {3, kImageWidth, kImageHeight, -221, -1, false, kFakeLikeSet,
                         "frame 3 as bright as a fake's"},
                        {0, 288, 400, -1, 99, false, {}, "another size: nothing copied"},
                    });
}

// A sound device that answers the multi-exposure set's first header late, as a loaded machine or
// a slow link does, after the pair the capture confirmed: the set still decides the fake-finger
// verdict, so a fake it would catch is caught. Real time: the header comes 1.3 s late (well within
// its request's timeout), past the time after which the transport takes an answer as late.
TEST_F(Type5CaptureFlowTest, ASetThatComesLateStillJudgesTheFinger) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  using platform::usb::FaultKind;
  using platform::usb::FaultRule;
  const uint8_t first_header = transport::frame_pair::request::kMultiHeader1.code;
  bus_->InjectFault(
      id_, FaultRule::Delayed(FaultRule::OnControl(first_header, FaultKind::kDelay), 1'300));
  RunFakeLevelCases(*device_, *sensor_, *transport_,
                    {{3, kImageWidth, kImageHeight, -221, -1, false, kFakeLikeSet,
                      "frame 3 as bright as a fake's, its set late"}});
  int delayed = 0;
  for (const auto& r : bus_->Requests()) delayed += r.fault == FaultKind::kDelay ? 1 : 0;
  EXPECT_EQ(delayed, 1) << "the late header was played";
}

// A flat, low-contrast fake: its image fails the image check at every level, also when the
// multi-exposure set that would have judged it never came.
TEST_F(Type5CaptureFlowTest, FlatFakeFailsEveryLevel) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}), platform::SystemClock(),
       sim::type5::FingerKind::kFlatFake);
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  RunFakeLevelCases(*device_, *sensor_, *transport_,
                    {
                        {0,
                         kImageWidth,
                         kImageHeight,
                         0,
                         99,
                         false,
                         {},
                         "level 0 judges nothing, not even a fake"},
                        {1, kImageWidth, kImageHeight, -221, -1, false, {}, "the mildest level"},
                        {5, kImageWidth, kImageHeight, -221, -1, false, {}, "the strictest level"},
                        {3,
                         kImageWidth,
                         kImageHeight,
                         -221,
                         -1,
                         true,
                         {},
                         "the multi-exposure set never came: the image check still decides"},
                    });
}

TEST_F(Type5CaptureFlowTest, StuckSensorEndsInTimeoutNotABlankImage) {
  StridingClock clock;
  Open(sim::frame_pair::PlacementScript({.empty = 2}), clock);
  device_->SetStuckSensor(200);
  std::vector<uint8_t> buffer(kImageSize, 7);
  EXPECT_EQ(sensor_->CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 0, nullptr),
            -212);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t v) { return v == 255; }));
}

TEST_F(Type5CaptureFlowTest, RawAndProcessedCaptureHandsOutTheTransposedFrames) {
  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  std::vector<uint8_t> a(kRawSize, 7), n(kRawSize, 7), background(kRawSize, 7);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureRawAndProcessed(&image, a.data(), n.data(), background.data(), &width,
                                            &height),
            1);
  EXPECT_EQ(width, kImageWidth);
  EXPECT_EQ(height, kImageHeight);
  EXPECT_EQ(sensor_->MeasureFingerPresence(image, nullptr, nullptr), 1);
  EXPECT_TRUE(
      std::equal(background.begin(), background.end(), sensor_->frame_step().background_frame()));
  EXPECT_NE(a, n) << "frames A and N are exposed differently";
  EXPECT_LT(Mean(n.data(), n.size()), Mean(background.data(), background.size()))
      << "the finger darkens frame N against the finger-free background";
}

TEST_F(Type5CaptureFlowTest, RawFrameWithAFingerRestingGivesUpAfterThirtyFrames) {
  Open(PresenceScript().Hold(1000));
  std::vector<uint8_t> raw(kRawSize, 0);
  int width = 0, height = 0;
  EXPECT_EQ(sensor_->CaptureRawFrame(raw.data(), &width, &height), 0);
  EXPECT_EQ(width, kRawWidth);
  EXPECT_EQ(height, kRawHeight);
  EXPECT_LT(Mean(raw.data(), raw.size()), 254.0) << "the last frame is still copied";
}

TEST_F(Type5CaptureFlowTest, RawFrameOfAnEmptySensor) {
  Open(sim::frame_pair::EmptyScript());
  std::vector<uint8_t> raw(kRawSize, 0);
  int width = 0, height = 0;
  EXPECT_EQ(sensor_->CaptureRawFrame(raw.data(), &width, &height), 1);
}

// What the model takes from the device's memory at open, and what it keeps when a block cannot be
// read: the settings pairs travel in every 0xC0 payload (reference, working, third, fourth,
// fifth), the sensing area decides the crop, which must match the device's optics.
TEST_F(Type5CaptureFlowTest, OpenTakesTheDeviceMemoryOrKeepsTheDefaults) {
  sim::type5::Type5Calibration calibrated;
  calibrated.working = {170, 1};
  calibrated.third = {1010, 30};
  calibrated.fourth = {1020, 9};
  calibrated.fifth = {1000, 3};
  calibrated.reference = {610, 2};
  calibrated.v = 330;
  calibrated.w = 800;
  using Pairs = std::array<sim::vendor_device::SensorSettingsPair, 5>;
  const Pairs calibrated_pairs{{{610, 2}, {170, 1}, {1010, 30}, {1020, 9}, {1000, 3}}};
  const Pairs default_pairs{{{600, 0}, {160, 0}, {1024, 32}, {1024, 8}, {1023, 0}}};
  const int crop_width = 330 * 352 / 320, crop_height = 800 * 496 / 480;
  sim::type5::Type5Calibration zero_area = calibrated;
  zero_area.v = 0;
  zero_area.w = 0;
  // The model reads EEPROM 4, 48 and 80 in that order; `fail` counts 0xD7 reads to skip.
  enum class Fault { kNone, kStall, kShort };
  struct Case {
    const char* why;
    sim::type5::Type5Calibration calibration;
    Fault fault;
    int skip;
    Pairs pairs;
    int width, height;
  } cases[] = {
      {"both blocks read", calibrated, Fault::kNone, 0, calibrated_pairs, crop_width, crop_height},
      {"the settings read stalls", calibrated, Fault::kStall, 1, default_pairs, crop_width,
       crop_height},
      {"the settings read comes short", calibrated, Fault::kShort, 1, default_pairs, crop_width,
       crop_height},
      {"the calibration read stalls", calibrated, Fault::kStall, 2, calibrated_pairs, 390, 852},
      {"a zeroed sensing area", zero_area, Fault::kNone, 0, calibrated_pairs, 390, 852},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    bus_->ClearFaults();
    sim::type5::Type5Options options;
    options.config.eeprom = sim::type5::Type5Eeprom(c.calibration);
    options.config.script = sim::frame_pair::EmptyScript();
    Plug(options);
    if (c.fault == Fault::kStall) device_->FailRequest(0xD7, c.skip, 1);
    if (c.fault == Fault::kShort) {
      auto rule = platform::usb::FaultRule::Short(
          platform::usb::FaultRule::OnControl(0xD7, platform::usb::FaultKind::kShortTransfer), 16);
      rule.skip = c.skip;
      bus_->InjectFault(id_, rule);
    }
    Attach();
    ASSERT_EQ(sensor_->open_index(), 0);
    EXPECT_EQ(sensor_->frame_step().composer().crop_width(), c.width);
    EXPECT_EQ(sensor_->frame_step().composer().crop_height(), c.height);
    if (c.fault == Fault::kNone) {
      EXPECT_EQ(device_->crop(), (sim::type5::CropSize{c.width, c.height}))
          << "the model crops where the device's optics put the finger";
    }
    EXPECT_EQ(sensor_->IsFingerOn(), 0);
    const auto settings = device_->State().settings;
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(*settings, c.pairs);
    sensor_.reset();
    ASSERT_TRUE(bus_->Unplug(id_));
  }
}

// A capture through another sensing area: the finger still lands where the model looks, and the
// image reads as live.
TEST_F(Type5CaptureFlowTest, AnotherSensingAreaCapturesALiveFinger) {
  sim::type5::Type5Calibration calibration;
  calibration.v = 330;
  calibration.w = 800;
  sim::type5::Type5Options options;
  options.config.eeprom = sim::type5::Type5Eeprom(calibration);
  options.config.script = sim::frame_pair::PlacementScript({.empty = 6});
  Plug(options);
  Attach();
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  std::vector<uint8_t> buffer(kImageSize, 7);
  EXPECT_EQ(sensor_->CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, 3, nullptr), 0);
  EXPECT_EQ(sensor_->MeasureFingerPresence(buffer.data(), nullptr, nullptr), 1);
}

// A type-5 scanner with product 0x0412 answers like 0x0407, but the transport opens 0x0407 only.
TEST_F(Type5CaptureFlowTest, ProductOf0x0412IsNotOpened) {
  sim::type5::Type5Options options;
  options.config.product_id = 0x0412;
  Plug(options);
  Attach();
  EXPECT_EQ(sensor_->open_index(), -1);
  EXPECT_EQ(sensor_->device_index(), -1);
  EXPECT_EQ(sensor_->IsFingerOn(), 0);
  EXPECT_EQ(sensor_->SetModeCC(1), kDeviceNotOpen);
  EXPECT_EQ(device_->State().frames_sent, 0u) << "nothing was asked of the device";
}

// Model files load on another thread while a fake-finger capture on the device scores with the
// network: the capture evaluates one whole model (its result agrees with the score it reports),
// and the loads all succeed.
TEST_F(Type5CaptureFlowTest, ModelFilesLoadWhileACaptureScores) {
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("type5_capture_model_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const auto model_file = [&](const std::string& name, const std::string& description) {
    liveness_net_testing::ModelRecipe recipe = liveness_net_testing::StandInModel("KXT");
    recipe.description = description;
    const auto bytes = liveness_net_testing::EncipherModel(
        liveness_net_testing::BuildContainer(recipe), liveness_net::NetworkModelKey());
    const std::string path = (dir / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  };
  const std::string first = model_file("first.mt0", "KXT first");
  const std::string second = model_file("second.mt0", "KXT second");

  Open(sim::frame_pair::PlacementScript({.empty = 6}));
  ASSERT_EQ(sensor_->SetTimeout(kGenerousTimeoutMs), 0);
  ASSERT_EQ(sensor_->LoadModelFile(first.c_str()), 1);
  ASSERT_EQ(sensor_->GetModelEnabled(), 1);
  constexpr int kLevel = 1;
  ASSERT_EQ(sensor_->SetFakeFingerLevel(kLevel), 0);

  std::atomic<bool> capture_done{false};
  std::atomic<int> loads{0}, refused{0};
  platform::Thread loader;
  ASSERT_TRUE(loader.Start([&](std::stop_token) {
    for (int i = 0; !capture_done.load() || i < 2; ++i) {
      if (sensor_->LoadModelFile((i % 2 ? first : second).c_str()) == 1)
        ++loads;
      else
        ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }));
  std::vector<uint8_t> buffer(kImageSize, 7);
  int verdict = -99999;
  const int result =
      sensor_->CaptureWithFakeLevel(buffer.data(), kImageWidth, kImageHeight, kLevel, &verdict);
  capture_done = true;
  EXPECT_NE(verdict, -99999) << "the network scored the capture";
  EXPECT_EQ(result, verdict < NetworkScoreThreshold(kLevel) * 10 ? -221 : 0) << verdict;
  loader.Join();
  EXPECT_GE(loads.load(), 2);
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(sensor_->GetModelEnabled(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(Type5CaptureFlowTest, ClosedModelRefusesEveryCapture) {
  Open(sim::frame_pair::EmptyScript());
  auto closed = std::make_unique<CVelmoraSensor5>(
      5, std::make_unique<DkU600Transport>(std::make_unique<transport::CDkU600>(
             nullptr, platform::usb::DeviceManager::Create(bus_), platform::SystemClock())));
  ASSERT_EQ(closed->open_index(), -1);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(closed->StartStreaming(), 0);
  EXPECT_EQ(closed->StopStreaming(0), 1);
  EXPECT_EQ(closed->CaptureImage(&image, &width, &height), 0);
  EXPECT_EQ(closed->IsFingerOn(), 0);
  EXPECT_EQ(closed->CaptureRawFrame(nullptr, &width, &height), 0);
  EXPECT_EQ(closed->StartAutoCapture(), 0);
  EXPECT_FALSE(closed->CaptureRunning());
}

// A device that answers every transfer late, just within its timeout, with a finger resting: the
// capture ends within its timeout and one late answer, an abort within the answer under way.
TEST(Type5LateAnswers, ACaptureEndsByItsTimeoutAndAnAbortWithinTheAnswerUnderWay) {
  frame_pair::LateAnswerRig rig;
  sim::type5::Type5Options options;
  options.config.script = PresenceScript().Hold(1'000'000);
  auto device =
      std::make_shared<sim::type5::Type5Device>(Print(), options, platform::SystemClock());
  const platform::usb::DeviceId id = rig.bus->Plug(device);
  {
    CVelmoraSensor5 sensor(0,
                           std::make_unique<DkU600Transport>(std::make_unique<transport::CDkU600>(
                               nullptr, platform::usb::DeviceManager::Create(rig.bus), rig.clock)),
                           rig.clock);
    ASSERT_EQ(sensor.open_index(), 0);
    rig.AnswerEverythingLate(id);
    frame_pair::ExpectLateAnswersBounded(rig, sensor);
    rig.bus->ClearFaults();
  }
  rig.bus->Unplug(id);
}

}  // namespace
}  // namespace sensor::type5
