// The adapter-device model over the virtual adapter library loaded by path:
// a missing library or entry point, settings tables, presence on crafted
// images, the capture flow and its failures, a frozen sensor, and the
// capture lock.
#include "sensor/type0/digent_sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "sensor/type0/digent_presence.h"
#include "sensor/type0/tests/adapter_fixture.h"

namespace sensor::type0 {
namespace {

using Bytes = std::vector<uint8_t>;

// The most the virtual adapter's sensor noise moves a pixel, in gray steps.
constexpr int kNoiseReach = 8;

// Makes the base's protected thresholds readable, since the public interface gives only the
// sensitivity level and not the pair it selects.
class ProbedSensor : public CDigentSensor {
 public:
  using CDigentSensor::CDigentSensor;
  int count_threshold() const { return presence_count_threshold_; }
  int variance_threshold() const { return presence_variance_threshold_; }
};

// The largest difference of one pixel between two images of the adapter's size.
int LargestDifference(const Bytes& a, const Bytes& b) {
  // Both images must hold at least kAdapterImageSize bytes. The pixels are promoted to int before
  // the subtraction, so 30 - 220 gives -190 and does not wrap.
  int largest = 0;
  for (size_t k = 0; k < kAdapterImageSize; ++k) largest = std::max(largest, std::abs(a[k] - b[k]));
  return largest;
}

// Gives enough contrast for all nine windows at every sensitivity level. Around column 140 two of
// the five sampled columns are dark, so a window scores 10 * 15 * 190^2 / 25 = 216600; around 93
// and 186 one is dark, which gives 5 * 20 * 190^2 / 25 = 144400. The highest threshold is 26250,
// so the sensor's noise cannot hide this print.
Bytes StripeImage() {
  Bytes image(kAdapterImageSize);
  for (int y = 0; y < kAdapterImageHeight; ++y) {
    for (int x = 0; x < kAdapterImageWidth; ++x) {
      // Period 3: the 5 x 5 samples (every second pixel) see it too.
      image[static_cast<size_t>(y) * kAdapterImageWidth + x] = (x % 3 == 0) ? 30 : 220;
    }
  }
  return image;
}

// Uses no fixture, so it clears the table itself. The constructor then returns before it sets the
// index, and the -1 left there makes later operations give up before any adapter call.
TEST(DigentSensorWithoutLibrary, EveryOperationGivesZero) {
  ClearAdapterEntryPoints();
  CDigentSensor sensor(0);
  EXPECT_EQ(sensor.open_marker(), 0);
  EXPECT_EQ(sensor.device_index(), -1);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0);
  EXPECT_EQ(sensor.IsFingerOn(), 0);
  uint8_t info[32];
  char serial[64];
  EXPECT_EQ(sensor.ReadDeviceInfo(info, 32), 0);
  EXPECT_EQ(sensor.ReadSerial(serial, 64), 0);

  platform::DynamicLibrary missing;
  EXPECT_FALSE(missing.Open("/nonexistent/QVScanner_IZZIX.so"));
}

// Each test gets a newly loaded and installed adapter and its own clock. Sensors are locals of the
// test bodies, so they are destroyed before the clock they refer to and before the table is
// cleared.
class DigentSensorTest : public ::testing::Test {
 protected:
  AdapterLibrary adapter_;
  platform::FakeClock clock_;
};

TEST_F(DigentSensorTest, ProbeOpensAndClosesAndIdentifies) {
  CDigentSensor sensor(1, clock_);
  // The marker keeps the handle's number after the probe has closed it; it tells that the open
  // worked and is not a handle to use.
  EXPECT_EQ(sensor.open_marker(), 2) << "the handle of the probe";
  EXPECT_EQ(sensor.device_index(), 1);
  EXPECT_EQ(adapter_.open_handles(), 0) << "closed after the probe";
  // The devices have indices 0 and 1, so index 2 fails to open and the marker stays 0.
  CDigentSensor absent(2, clock_);
  EXPECT_EQ(absent.open_marker(), 0) << "two devices";
  EXPECT_STREQ(sensor.GetModelName(), "Digent Sensor");
  EXPECT_STREQ(sensor.GetModelCode(), "DIGENT");
  EXPECT_EQ(sensor.GetImageWidth(0), 280);
  EXPECT_EQ(sensor.GetImageHeight(0), 320);

  char serial[64] = {};
  EXPECT_EQ(sensor.ReadSerial(serial, 64), 1);
  EXPECT_STREQ(serial, "SIMADAPTER-1");
  uint8_t info[4] = {};
  EXPECT_EQ(sensor.ReadDeviceInfo(info, 4), 1);
  EXPECT_EQ(info[3], 1 + 3);
  // With length 2 just 'S' and 'I' are copied and no terminator is added. The third byte shows
  // that nothing was written past the length, and the string below is built with an explicit size
  // for the same reason.
  char cut[3] = {'x', 'x', 'x'};
  EXPECT_EQ(sensor.ReadSerial(cut, 2), 1);
  EXPECT_EQ(std::string(cut, 3), "SIx") << "never past the given length";
  EXPECT_EQ(adapter_.open_handles(), 0);
}

// The sensor is built while the table is complete, so it has a valid index. Swapping the table
// afterwards still takes effect, because each operation fetches it anew.
TEST_F(DigentSensorTest, MissingEntryPointsGiveZero) {
  CDigentSensor sensor(0, clock_);
  ASSERT_NE(sensor.open_marker(), 0);
  struct Case {
    void (*strip)(AdapterEntryPoints&);
    const char* reason;
  } cases[] = {
      {[](AdapterEntryPoints& e) { e.open = nullptr; }, "no DFP_Open"},
      {[](AdapterEntryPoints& e) { e.capture_image = nullptr; }, "no DFP_CaptureImage"},
      {[](AdapterEntryPoints& e) {
         e.get_serial = nullptr;
         e.get_user_data = nullptr;
       },
       "no reads"},
  };
  for (const Case& c : cases) {
    // Each round starts from the full set, so the removals of earlier cases do not add up.
    AdapterEntryPoints entry = adapter_.entry();
    c.strip(entry);
    InstallAdapterEntryPoints(entry);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    // Without open both blocks run, without capture_image just this one, and without the two reads
    // just the next.
    if (entry.capture_image == nullptr || entry.open == nullptr) {
      EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0) << c.reason;
      EXPECT_EQ(sensor.IsFingerOn(), 0) << c.reason;
    }
    if (entry.get_serial == nullptr || entry.open == nullptr) {
      char serial[64];
      uint8_t info[32];
      EXPECT_EQ(sensor.ReadSerial(serial, 64), 0) << c.reason;
      EXPECT_EQ(sensor.ReadDeviceInfo(info, 32), 0) << c.reason;
    }
    // With capture_image missing the sensor opens the device before it notices, so this count
    // shows that the early exit closes it too.
    EXPECT_EQ(adapter_.open_handles(), 0) << c.reason;
  }
  InstallAdapterEntryPoints(adapter_.entry());
}

TEST_F(DigentSensorTest, SettingsTables) {
  ProbedSensor sensor(0, clock_);
  EXPECT_EQ(sensor.GetSensitivity(), 4);
  EXPECT_EQ(sensor.count_threshold(), 8);
  EXPECT_EQ(sensor.variance_threshold(), 15000);
  EXPECT_EQ(sensor.GetBrightness(), 50);
  // Written out again instead of read from kDigentSensitivityTable, so that an accidental change
  // to the table fails here.
  const DigentThresholds expected[] = {{9, 26250}, {9, 22500}, {9, 18750}, {8, 18725},
                                       {8, 15000}, {7, 14975}, {7, 11250}, {6, 11225}};
  for (int level = 0; level < 8; ++level) {
    ASSERT_EQ(sensor.SetSensitivity(level), 1);
    EXPECT_EQ(sensor.count_threshold(), expected[level].count) << level;
    EXPECT_EQ(sensor.variance_threshold(), expected[level].variance) << level;
  }
  // A refused level must leave the level and both thresholds as they were, here those of level 7,
  // the last one the loop set.
  EXPECT_EQ(sensor.SetSensitivity(8), 0);
  EXPECT_EQ(sensor.GetSensitivity(), 7);
  EXPECT_EQ(sensor.variance_threshold(), 11225) << "kept";
  struct Case {
    int value, result, brightness;
  } cases[] = {{0, 1, 0}, {255, 1, 255}, {256, 0, 255}, {-1, 0, 255}};
  // The rows build on each other: 256 and -1 are refused, so the brightness stays at the 255 of
  // the row before.
  for (const Case& c : cases) {
    EXPECT_EQ(sensor.SetBrightness(c.value), c.result) << c.value;
    EXPECT_EQ(sensor.GetBrightness(), c.brightness) << c.value;
  }
}

// Three empty frames come before the print. Each fails the presence test and the loop reads on;
// the fourth is changed, shows a finger and is new, so it is handed out.
TEST_F(DigentSensorTest, CaptureWaitsForTheFinger) {
  const Bytes print = StripeImage();
  adapter_.set_image(0, print.data(), 3);
  CDigentSensor sensor(0, clock_);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(adapter_.captures(), 4) << "three empty frames, then the finger";
  // Compared before the IsFingerOn below, which reads into the same buffer the image pointer
  // refers to.
  EXPECT_LE(LargestDifference(Bytes(image, image + kAdapterImageSize), print), kNoiseReach)
      << "the print, under the sensor's noise";
  EXPECT_EQ(width, 280);
  EXPECT_EQ(height, 320);
  EXPECT_EQ(sensor.IsFingerOn(), 1);
  EXPECT_EQ(adapter_.open_handles(), 0);
  EXPECT_FALSE(sensor.CaptureRunning());
}

// Covers the two ways out of a capture other than the timeout and the stop event: the device does
// not open, or a readout fails.
TEST_F(DigentSensorTest, FailuresEndTheCaptureAndLeaveTheLockFree) {
  const Bytes print = StripeImage();
  adapter_.set_image(0, print.data(), 0);
  CDigentSensor sensor(0, clock_);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  // Set after the sensor is built, since the constructor opens the device too and would use up the
  // single failure.
  adapter_.fail_opens(0, 1);
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0) << "the open fails once";
  // The failed open happened with the capture lock held. Had it not been released, this call would
  // never get past the lock.
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 1) << "the lock was left free";

  adapter_.fail_captures_from(0, 0);
  // A failed readout leaves the loop at once instead of being tried again, so the capture ends
  // without a timeout being set.
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0) << "a failed capture ends it";
  EXPECT_EQ(sensor.IsFingerOn(), 0);
  EXPECT_EQ(adapter_.open_handles(), 0);
}

// The capture function, over the library's, with the fake clock moved on
// 400 ms per frame.
platform::FakeClock* g_clock = nullptr;
// The entry point is a plain function pointer and cannot carry state, so the hook finds the clock
// and the library's function in globals. A test must set both before it installs SlowCapture.
DfpCaptureImageFn g_capture = nullptr;
// Stands in for a frame time: the clock moves first and the call is then forwarded, so the capture
// loop sees the time passed when it checks for its end.
int SlowCapture(AdapterHandle handle, int brightness, unsigned char* image) {
  g_clock->Advance(400);
  return g_capture(handle, brightness, image);
}

TEST_F(DigentSensorTest, TimeoutEndsACaptureOnAnEmptySensor) {
  g_clock = &clock_;
  g_capture = adapter_.entry().capture_image;
  AdapterEntryPoints entry = adapter_.entry();
  entry.capture_image = SlowCapture;
  InstallAdapterEntryPoints(entry);
  CDigentSensor sensor(0, clock_);
  sensor.SetTimeout(2000);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0);
  // The stop check follows each frame: after the fourth the clock has moved 1600 ms and the loop
  // goes on, after the fifth 2000 ms, and reaching the timeout is enough to end it.
  EXPECT_EQ(adapter_.captures(), 5) << "2000 ms at 400 ms a frame";
}

// A live sensor's noise differs from frame to frame and from device to
// device: two devices shown one print, each capturing twice, and one of them
// plugged again, never hand out the same image.
TEST_F(DigentSensorTest, EveryCaptureOfEveryDeviceCarriesNoiseOfItsOwn) {
  const Bytes print = StripeImage();
  std::vector<Bytes> captured;
  // The sensor lives for one call, so each call captures with a new object. A failed ASSERT_
  // leaves just the lambda, and the test goes on with the images it has.
  const auto capture_twice = [&](int index, const char* when) {
    adapter_.set_image(index, print.data(), 0);
    CDigentSensor sensor(index, clock_);
    for (int k = 0; k < 2; ++k) {
      uint8_t* image = nullptr;
      int width = 0, height = 0;
      ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1) << "device " << index << when;
      // Copied, because the second capture overwrites the sensor's buffer.
      captured.emplace_back(image, image + kAdapterImageSize);
      EXPECT_LE(LargestDifference(captured.back(), print), kNoiseReach) << index << when;
    }
  };
  capture_twice(0, "");
  capture_twice(1, "");
  // Dropping to no devices and back to two plays the unplugging; the next call then sets the image
  // of device 1 again.
  adapter_.set_device_count(0);
  adapter_.set_device_count(2);
  capture_twice(1, " plugged again");
  // Three calls with two captures each give 6 images and 15 pairs. All show the same print, so
  // noise alone can tell them apart.
  for (size_t a = 0; a < captured.size(); ++a) {
    for (size_t b = a + 1; b < captured.size(); ++b)
      EXPECT_NE(captured[a], captured[b]) << "captures " << a << " and " << b << " are alike";
  }
}

// A hung sensor whose readout still runs sends its last frame again while the
// finger lifts: that is no new capture, for this object nor for a new one on
// the device, and the capture looks on until its timeout. Thawed, with the
// finger placed again, the device captures anew.
TEST_F(DigentSensorTest, AFrozenSensorNeverHandsOutTheLastCaptureAgain) {
  g_clock = &clock_;
  g_capture = adapter_.entry().capture_image;
  AdapterEntryPoints entry = adapter_.entry();
  entry.capture_image = SlowCapture;
  InstallAdapterEntryPoints(entry);
  const Bytes print = StripeImage();
  adapter_.set_image(0, print.data(), 0);
  // Fills the pixels only on success, so after a refused capture they stay empty and cannot equal
  // an earlier image.
  const auto capture = [](CDigentSensor& sensor, Bytes* pixels) {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const int result = sensor.CaptureImage(&image, &width, &height);
    if (result == 1) pixels->assign(image, image + kAdapterImageSize);
    return result;
  };
  CDigentSensor sensor(0, clock_);
  sensor.SetTimeout(2000);
  Bytes first;
  ASSERT_EQ(capture(sensor, &first), 1);

  adapter_.freeze_sensor(0, 1);
  adapter_.set_image(0, nullptr, 0);
  // This object has a readout watch of its own with no history, so the last capture has to be
  // remembered for the device and not just for the object that took it.
  CDigentSensor reopened(0, clock_);
  reopened.SetTimeout(2000);
  // The first object gets a second turn, to show that neither its own refused capture nor the
  // other object's makes the old frame count as new.
  for (CDigentSensor* on : {&sensor, &reopened, &sensor}) {
    const int before = adapter_.captures();
    Bytes again;
    EXPECT_EQ(capture(*on, &again), 0)
        << (on == &sensor ? "the object" : "a new object") << " handed out "
        << (again == first ? "the last capture's image" : "an image") << " on the frozen sensor";
    // Five frames of 400 ms fill the 2000 ms, so the sensor kept reading and did not give up at
    // the first repeat. The difference is taken because the adapter's counter runs on.
    EXPECT_EQ(adapter_.captures() - before, 5) << "it looked on until its timeout";
  }
  EXPECT_EQ(adapter_.open_handles(), 0);

  adapter_.freeze_sensor(0, 0);
  adapter_.set_image(0, print.data(), 0);
  Bytes thawed;
  // Taken with the object that has been refused so far, so a refusal must not block later
  // captures.
  ASSERT_EQ(capture(reopened, &thawed), 1) << "the thawed sensor";
  EXPECT_NE(thawed, first);
}

// A 280 x 320 image whose first `counted` windows (in row order) show a
// checkerboard of samples 100 and 100 + step, the others flat.
Bytes WindowImage(int counted, int step) {
  // Pixels that are not painted keep 100, so the other windows score 0. The windows lie far enough
  // apart that painting one never touches the samples of another.
  Bytes image(kAdapterImageSize, 100);
  int window = 0;
  for (int row : kWindowRows) {
    for (int column : kWindowColumns) {
      if (window++ >= counted) continue;
      for (int dy = -4; dy <= 4; dy += 2) {
        for (int dx = -4; dx <= 4; dx += 2) {
          // Of the 25 samples 12 have an odd sum of half offsets and are raised, while 13, the
          // corners and the centre among them, stay at 100. The step may be at most 155, or the
          // raised value would not fit a byte.
          if (((dy + dx) / 2 & 1) != 0) {
            image[static_cast<size_t>(row + dy) * kAdapterImageWidth + column + dx] =
                static_cast<uint8_t>(100 + step);
          }
        }
      }
    }
  }
  return image;
}

// The expected score is worked out here from the pattern, apart from WindowValue, so the two check
// each other. For step 98 it is 59929: eight windows reach that threshold exactly, and with 59930
// none does. Step 120 gives 89856, well above 15000, but in seven windows where eight are needed.
TEST(DigentPresence, CountAndVarianceThresholds) {
  // 12 of the 25 samples differ by `step`: sum of squares - sum^2 / 25
  // = 12 * 13 * step^2 / 25 (integer division of sum^2).
  auto value = [](int step) {
    const int64_t sum = 25 * 100 + 12 * step;
    const int64_t squares = 13 * 100 * 100 + 12 * int64_t{100 + step} * (100 + step);
    return squares - sum * sum / 25;
  };
  struct Case {
    int counted;
    int step;
    int count_threshold;
    int variance_threshold;
    bool finger;
    const char* reason;
  } cases[] = {
      {8, 98, 8, static_cast<int>(value(98)), true, "exactly the threshold counts"},
      {8, 98, 8, static_cast<int>(value(98)) + 1, false, "one below the threshold"},
      {7, 120, 8, 15000, false, "one window short"},
      {9, 140, 9, 26250, true, "all nine at level 0"},
      {0, 0, 6, 11225, false, "flat image"},
  };
  for (const Case& c : cases) {
    const Bytes image = WindowImage(c.counted, c.step);
    if (c.counted > 0) {
      // The first window in row order is painted whenever a case counts at least one, so its score
      // can be checked directly.
      EXPECT_EQ(WindowValue(image, 106, 93), value(c.step)) << c.reason;
    }
    EXPECT_EQ(FingerPresent(image, c.count_threshold, c.variance_threshold), c.finger) << c.reason;
  }
}

}  // namespace
}  // namespace sensor::type0
