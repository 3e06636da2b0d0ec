// The optical functions in a running chain, set up as the DkR600 sets up its processor:
// PREPROCESS, COMPENSATE and AUTOCAPTURE registered in that order (so they run AUTOCAPTURE
// first), preset "treff", the device's calibration window and normal-high exposure. A test
// thread plays the device's capture thread: it pushes frames that alternate the two exposures,
// first of an empty sensor, then of a finger, and waits for each to pass through the worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diag/common/is_function_compensate.h"
#include "diag/common/is_function_mdr.h"
#include "diag/common/is_function_sensor_analysis.h"
#include "diag/common/is_processor.h"
#include "diag/common/tests/recording_device.h"
#include "sim/fingerprint/fingerprint_generator.h"

namespace diag {
namespace {

namespace fp = sim::fingerprint;

// Smaller than the DkR600's 896 x 432 to keep the sanitizer runs short; still 9 x 1 content
// blocks of 32 x 64 for the analysis, and resized to 352 x 496 like the device's frames.
constexpr int kFrameWidth = 448;
constexpr int kFrameHeight = 400;
constexpr int kNormalHighExposure = 500;
constexpr int kEmptyFrames = 4;

// Waits (real time) until `condition` holds; false after a minute (sanitizer builds are slow).
bool EventuallyWithinAMinute(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A synthetic impression, ridges dark on light, centred and clean. Generated small (growing
// ridges is the costly part, a hundredfold so under the thread sanitizer) and shown twice as
// large, like a finger seen through a magnifying optic.
constexpr int kPrintSide = 128;
constexpr int kPrintScale = 3;
fp::GrayImage Impression() {
  fp::GeneratorSettings settings;
  settings.width = kPrintSide;
  settings.height = kPrintSide;
  const fp::FingerprintGenerator generator = fp::FingerprintGenerator::Create(settings).value();
  const fp::MasterPrint master = generator.Master(32, std::nullopt);
  fp::Random random(321);
  const fp::ImpressionParams params = generator.RandomImpressionParams(master, 0.0, random).value();
  return generator.Impress(master, params, 321).value().image;
}

// An empty sensor: an even bright field whose lowest level is one corner pixel.
CISImage EmptyFrame() {
  CISImage frame(kFrameWidth, kFrameHeight);
  frame.Fill(200);
  frame.Row(0)[0] = 0;
  return frame;
}

// The impression on the sensor's field; the field's level drifts a little from frame to frame,
// as with a finger settling.
CISImage FingerFrame(const fp::GrayImage& print, int level) {
  CISImage frame(kFrameWidth, kFrameHeight);
  frame.Fill(static_cast<unsigned char>(level));
  const int side = kPrintScale * kPrintSide;
  const int left = (kFrameWidth - side) / 2, top = (kFrameHeight - side) / 2;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int value = print.at(x / kPrintScale, y / kPrintScale);
      frame.Row(top + y)[left + x] = static_cast<unsigned char>(level * value / 255);
    }
  }
  return frame;
}

bool Flag(const CISParamGroup& shared, const char* name) {
  CISParamGroup group = shared;
  const CISParam* record = group.Find<bool>(name);
  return record != nullptr && record->Value<bool>();
}

class OpticalChainTest : public ::testing::Test {
 protected:
  // CDeviceDkR600::SetupProcessing with the preset "treff", then the start.
  void SetUp() override {
    ASSERT_TRUE(processor_.SetRenderMode(CISProcessor::kRenderNone));
    const CISParamT<std::string> preset("Preset", std::string("treff"));
    ASSERT_TRUE(processor_.AddFunction(std::make_unique<CISFunctionMDR>()));
    processor_.SetFunctionParam(kISGroupPreprocess, preset);
    ASSERT_TRUE(processor_.AddFunction(std::make_unique<CISFunctionCompensate>()));
    processor_.SetFunctionParam(kISGroupCompensate, preset);
    processor_.SetFunctionParam(kISGroupCompensate, CISParamT<int>("EFWidth", kFrameWidth));
    processor_.SetFunctionParam(kISGroupCompensate, CISParamT<int>("EFHeight", kFrameHeight));
    ASSERT_TRUE(processor_.AddFunction(std::make_unique<CISFunctionSensorAnalysis>()));
    processor_.SetFunctionParam(kISGroupAutoCapture, preset);
    processor_.SetFunctionParam(kISGroupAutoCapture,
                                CISParamT<void*>("DevicePtr", static_cast<void*>(&device_)));
    processor_.SetFunctionParam(kISGroupAutoCapture,
                                CISParamT<int>("exp_normalhigh", kNormalHighExposure));
    processor_.Start(&input_, &output_, &status_);
  }

  void TearDown() override { status_.Set(kISThreadStopRequest); }

  // Pushes frame `index` with the exposure the device would have used and waits until the
  // chain has taken it: an adaptive frame sends the next exposure, a normal frame is delivered.
  // The delivered image of a normal frame, or nothing.
  std::optional<CISImage> Through(CISImage frame, int index) {
    const bool adaptive = index % 2 == 0;
    const std::vector<int> sent = device_.Exposures();
    frame.SetTags(
        index, adaptive ? (sent.empty() ? kNormalHighExposure : sent.back()) : kNormalHighExposure);
    input_.Push(frame);
    if (adaptive) {
      EXPECT_TRUE(
          EventuallyWithinAMinute([&] { return device_.Exposures().size() > sent.size(); }));
      return std::nullopt;
    }
    // Polls without copying: a take that finds no new frame leaves the stream alone.
    CISImage delivered;
    EXPECT_TRUE(EventuallyWithinAMinute([&] {
      std::lock_guard lock(output_.AccessLock());
      if (output_.TakeLatest() != kISOk) return false;
      delivered.CopyFrom(output_.Latest());
      return true;
    }));
    return delivered;
  }

  testing::RecordingDevice device_;
  CISFrameStream input_;
  CISFrameStream output_;
  CISThreadFlag status_;
  CISProcessor processor_;
};

TEST_F(OpticalChainTest, EmptySensorThenAFinger) {
  ASSERT_EQ(processor_.Order(),
            (std::vector<uint32_t>{kISGroupAutoCapture, kISGroupCompensate, kISGroupPreprocess}));
  const fp::GrayImage print = Impression();

  int index = 0;
  for (; index < kEmptyFrames; ++index) {
    const std::optional<CISImage> delivered = Through(EmptyFrame(), index);
    if (index == 0) {
      EXPECT_TRUE(Flag(processor_.SharedGroup(), "GLOBAL:update_bg"))
          << "the first pass after Init asks for a background";
    }
    if (delivered) {
      EXPECT_EQ(delivered->Width(), 320);
      EXPECT_EQ(delivered->Height(), 480);
      EXPECT_EQ(delivered->TagA(), index);
    }
  }
  const CISParamGroup after_empty = processor_.SharedGroup();
  EXPECT_FALSE(Flag(after_empty, "GLOBAL:update_bg")) << "the background was taken";
  EXPECT_FALSE(Flag(after_empty, "GLOBAL:is_not_clean"));
  EXPECT_FALSE(Flag(after_empty, "GLOBAL:is_finger_on"));
  // No three frames yet at frame 0: exp_normalhigh; then 20 % and 180 % by index mod 4.
  EXPECT_EQ(device_.Exposures(), (std::vector<int>{500, 100}));

  // need = 2 at the default sensitivity: the finger counts from the first finger normal frame
  // and is on from content count need + 3 = 5, the fifth finger normal frame.
  int finger_normal_frames = 0, finger_on_at = 0, capture_ok_at = 0;
  for (; index < kEmptyFrames + 16 && capture_ok_at == 0; ++index) {
    const std::optional<CISImage> delivered =
        Through(FingerFrame(print, 215 - (index - kEmptyFrames)), index);
    if (!delivered) continue;
    ++finger_normal_frames;
    EXPECT_EQ(delivered->Width(), 320);
    EXPECT_EQ(delivered->Height(), 480);
    const CISParamGroup shared = processor_.SharedGroup();
    if (finger_on_at == 0 && Flag(shared, "GLOBAL:is_finger_on"))
      finger_on_at = finger_normal_frames;
    if (Flag(shared, "GLOBAL:capture_ok")) capture_ok_at = finger_normal_frames;
    EXPECT_TRUE(Flag(shared, "GLOBAL:is_not_clean"));
  }
  EXPECT_EQ(finger_on_at, 5);
  EXPECT_EQ(capture_ok_at, 5) << "the finger lies still: frames match as soon as it is on";

  // While the count is at most need the probes go on; from count need + 1 the rule takes over
  // and never sends a bound of its range.
  const std::vector<int> sent = device_.Exposures();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(std::vector<int>(sent.begin() + 2, sent.begin() + 5),
            (std::vector<int>{900, 100, 900}));
  for (size_t i = 5; i < sent.size(); ++i) {
    EXPECT_GE(sent[i], 23) << i;
    EXPECT_LE(sent[i], 1000) << i;
    EXPECT_NE(sent[i], 100) << i;
    EXPECT_NE(sent[i], 900) << i;
  }
  EXPECT_EQ(device_.Codes(), std::vector<int>(sent.size(), kAdvancedExposureCommand));
}

}  // namespace
}  // namespace diag
