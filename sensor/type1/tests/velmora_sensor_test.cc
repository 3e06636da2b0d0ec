// The type-1 model on the virtual first-generation scanner: settings and
// their tables, the brightness registers, the request sequence around every
// capture, presence on crafted images, device reads, and faults that end
// every operation with 0.
#include "sensor/type1/velmora_sensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/file_io.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/type1/first_gen_presence.h"
#include "sim/type1/type1_device.h"
#include "transport/ezusb/ezusb_device_access.h"

namespace sensor::type1 {
namespace {

using platform::usb::FaultKind;
using platform::usb::FaultRule;
using sim::type1::LoggedRequest;
using sim::type1::Type1Device;
using Bytes = std::vector<uint8_t>;

// Exposes the presence thresholds the sensitivity level sets.
class ProbedSensor : public CVelmoraSensor {
 public:
  using CVelmoraSensor::CVelmoraSensor;
  int count_threshold() const { return presence_count_threshold_; }
  int variance_threshold() const { return presence_variance_threshold_; }
};

sim::fingerprint::GrayImage StripePrint() {
  sim::fingerprint::GrayImage print(kImageWidth, kImageHeight);
  for (int y = 0; y < kImageHeight; ++y) {
    for (int x = 0; x < kImageWidth; ++x) {
      print.at(x, y) = static_cast<uint8_t>(128 + 90 * std::sin(x * 2 * M_PI / 10));
    }
  }
  return print;
}

sim::type1::Type1Options Serial(std::string serial) {
  sim::type1::Type1Options options;
  options.serial = std::move(serial);
  return options;
}

std::vector<LoggedRequest> Only(const std::vector<LoggedRequest>& log, uint8_t request) {
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& r : log) {
    if (r.request == request) out.push_back(r);
  }
  return out;
}

class VelmoraSensorTest : public ::testing::Test {
 protected:
  std::shared_ptr<Type1Device> Plug(std::optional<sim::fingerprint::GrayImage> print,
                                    sim::type1::Type1Script script = {}) {
    sim::type1::Type1Options options;
    options.script = script;
    options.serial = "VLM1-7";
    options.info = {0xAB, 0xCD};
    device_ = std::make_shared<Type1Device>(std::move(print), options);
    id_ = bus_->Plug(device_);
    return device_;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  platform::usb::ScopedProcessUsbHost host_{bus_};
  std::shared_ptr<Type1Device> device_;
  platform::usb::DeviceId id_ = 0;
};

TEST_F(VelmoraSensorTest, WithoutDeviceEveryOperationGivesZero) {
  CVelmoraSensor sensor(0, clock_);
  EXPECT_EQ(sensor.open_marker(), 0);
  EXPECT_EQ(sensor.device_index(), -1);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(sensor.IsFingerOn(), 0);
  uint8_t info[2] = {};
  char serial[32] = {};
  EXPECT_EQ(sensor.ReadDeviceInfo(info, 2), 0);
  EXPECT_EQ(sensor.ReadSerial(serial, 32), 0);
}

TEST_F(VelmoraSensorTest, IdentityAndGeometry) {
  Plug(std::nullopt);
  CVelmoraSensor sensor(0, clock_);
  EXPECT_NE(sensor.open_marker(), 0);
  EXPECT_EQ(sensor.device_index(), 0);
  EXPECT_TRUE(device_->RequestLog().empty()) << "the probe only opens and closes";
  EXPECT_STREQ(sensor.GetModelName(), "Velmora Sensor");
  EXPECT_STREQ(sensor.GetModelCode(), "Velmora");
  EXPECT_EQ(sensor.GetImageWidth(1), 280);
  EXPECT_EQ(sensor.GetImageHeight(1), 320);
  EXPECT_EQ(sensor.StartStreaming(), 0);
  EXPECT_EQ(sensor.IsFakeDetectionAvailable(), 0);
  CVelmoraSensor second(1, clock_);
  EXPECT_EQ(second.open_marker(), 0) << "only one device is plugged";
}

// The scanner API finds first-generation scanners only by building sensors
// for index after index (at QVS_Init and QVS_Update): neither the driver
// table, filled once, nor the path table of an earlier listing may hide a
// scanner plugged after the first sensors were built.
TEST_F(VelmoraSensorTest, AScannerPluggedLaterIsFoundByTheSensorsBuiltAfterwards) {
  const auto serial_of = [](CVelmoraSensor& sensor) {
    char serial[33] = {};
    EXPECT_EQ(sensor.ReadSerial(serial, 32), 1);
    return std::string(serial);
  };
  Plug(std::nullopt);
  CVelmoraSensor first(0, clock_);
  ASSERT_NE(first.open_marker(), 0);
  EXPECT_EQ(CVelmoraSensor(1, clock_).open_marker(), 0);

  sim::type1::Type1Options options;
  options.serial = "VLM1-8";
  bus_->Plug(std::make_shared<Type1Device>(std::nullopt, options));
  CVelmoraSensor second(1, clock_);
  ASSERT_NE(second.open_marker(), 0) << "the scanner plugged later";
  EXPECT_EQ(second.device_index(), 1);
  EXPECT_EQ(serial_of(second), "VLM1-8");
  EXPECT_EQ(serial_of(first), "VLM1-7") << "the first sensor still reaches its own scanner";
  EXPECT_EQ(CVelmoraSensor(2, clock_).open_marker(), 0);
}

TEST_F(VelmoraSensorTest, SensitivityTable) {
  ProbedSensor sensor(0, clock_);
  EXPECT_EQ(sensor.GetSensitivity(), 4);
  EXPECT_EQ(sensor.count_threshold(), 7);
  EXPECT_EQ(sensor.variance_threshold(), 250);
  const SensitivityThresholds expected[] = {{8, 600}, {8, 500}, {7, 400}, {7, 300},
                                            {7, 250}, {7, 200}, {6, 200}, {6, 150}};
  for (int level = 0; level < 8; ++level) {
    ASSERT_EQ(sensor.SetSensitivity(level), 1) << level;
    EXPECT_EQ(sensor.GetSensitivity(), level);
    EXPECT_EQ(sensor.count_threshold(), expected[level].count) << level;
    EXPECT_EQ(sensor.variance_threshold(), expected[level].variance) << level;
  }
  for (int refused : {8, -1, 100}) {
    EXPECT_EQ(sensor.SetSensitivity(refused), 0) << refused;
    EXPECT_EQ(sensor.GetSensitivity(), 7) << "kept";
    EXPECT_EQ(sensor.variance_threshold(), 150) << "kept";
  }
}

TEST_F(VelmoraSensorTest, BrightnessTable) {
  CVelmoraSensor sensor(0, clock_);
  EXPECT_EQ(sensor.GetBrightness(), 100);
  EXPECT_EQ(sensor.register_value(), 120);
  struct Case {
    int value;
    int result;
    int brightness;
    int register_value;
  } cases[] = {
      {0, 1, 0, 70}, {255, 1, 255, 197}, {101, 1, 101, 120}, {256, 0, 101, 120}, {-1, 0, 101, 120}};
  for (const Case& c : cases) {
    EXPECT_EQ(sensor.SetBrightness(c.value), c.result) << c.value;
    EXPECT_EQ(sensor.GetBrightness(), c.brightness) << c.value;
    EXPECT_EQ(sensor.register_value(), c.register_value) << c.value;
  }
}

TEST_F(VelmoraSensorTest, BrightnessRegistersAreWrittenOnceAtTheNextDeviceUse) {
  Plug(StripePrint());
  CVelmoraSensor sensor(0, clock_);  // brightness 100 is pending
  ASSERT_EQ(sensor.IsFingerOn(), 1);
  const std::vector<LoggedRequest> writes = {{0xF2, 0, 36}, {0xF2, 0, 34}, {0xF2, 120, 35}};
  std::vector<LoggedRequest> log = device_->RequestLog();
  EXPECT_EQ(Only(log, 0xF2), writes);
  EXPECT_EQ(log[3], (LoggedRequest{0xF1, 1, 0})) << "written before the capture";
  EXPECT_EQ(device_->Register(35), 120);

  device_->ClearRequestLog();
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
  EXPECT_TRUE(Only(device_->RequestLog(), 0xF2).empty()) << "once";

  ASSERT_EQ(sensor.SetBrightness(255), 1);  // register value 197
  device_->ClearRequestLog();
  ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(Only(device_->RequestLog(), 0xF2),
            (std::vector<LoggedRequest>{{0xF2, 0, 36}, {0xF2, 0, 34}, {0xF2, 197, 35}}));
}

TEST_F(VelmoraSensorTest, CaptureWaitsForTheFingerAndSwitchesCaptureAroundEveryFrame) {
  sim::type1::Type1Script script;
  script.finger_after_frames = 3;
  Plug(StripePrint(), script);
  CVelmoraSensor sensor(0, clock_);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(device_->captures(), 4) << "three empty frames, then the finger";
  EXPECT_EQ(width, 280);
  EXPECT_EQ(height, 320);
  ASSERT_NE(image, nullptr);
  EXPECT_FALSE(sensor.CaptureRunning());
  const std::vector<LoggedRequest> switches = Only(device_->RequestLog(), 0xF1);
  ASSERT_EQ(switches.size(), 8u);
  for (size_t k = 0; k < switches.size(); ++k) {
    EXPECT_EQ(switches[k].value, k % 2 == 0 ? 1 : 0) << k;
  }
}

TEST_F(VelmoraSensorTest, CaptureTimesOutOnAnEmptySensor) {
  Plug(std::nullopt);
  CVelmoraSensor sensor(0, clock_);
  ASSERT_EQ(sensor.SetTimeout(5000), 0);
  // Every read answers 1 s of bus time late, so the fake time runs on.
  FaultRule slow =
      FaultRule::Delayed(FaultRule::OnBulk(sim::type1::kPipe0Endpoint, FaultKind::kDelay), 1000);
  slow.times = -1;
  bus_->InjectFault(id_, slow);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(device_->captures(), 1) << "five reads of 1 s pass the 5 s timeout";
  EXPECT_FALSE(sensor.CaptureRunning());
}

// A live sensor never reads a resting finger twice byte for byte: a frame that repeats the last
// capture's image comes from a hung sensor, so the capture goes on looking until its timeout as
// it does without a finger, and takes the next live frame.
TEST_F(VelmoraSensorTest, AFrozenSensorsRepeatIsNoNewCapture) {
  Plug(StripePrint());
  CVelmoraSensor sensor(0, clock_);
  const auto capture = [&] {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const int result = sensor.CaptureImage(&image, &width, &height);
    std::vector<uint8_t> pixels;
    if (image != nullptr) pixels.assign(image, image + kImageWidth * kImageHeight);
    return std::pair(result, pixels);
  };
  const auto [first, first_image] = capture();
  ASSERT_EQ(first, 1);
  const auto [resting, resting_image] = capture();
  ASSERT_EQ(resting, 1) << "the resting finger, captured again";
  EXPECT_NE(resting_image, first_image) << "the virtual sensor's noise";

  device_->FreezeSensor(true);
  ASSERT_EQ(sensor.SetTimeout(12000), 0);
  // Every read answers 1 s of bus time late, so the fake time runs on: 5 s a frame.
  FaultRule slow =
      FaultRule::Delayed(FaultRule::OnBulk(sim::type1::kPipe0Endpoint, FaultKind::kDelay), 1000);
  slow.times = -1;
  bus_->InjectFault(id_, slow);
  const int frames_before = device_->captures();
  const auto [frozen, frozen_image] = capture();
  EXPECT_EQ(frozen, 0);
  EXPECT_TRUE(frozen_image.empty());
  EXPECT_GE(device_->captures() - frames_before, 2) << "it went on looking after the repeat";
  EXPECT_FALSE(sensor.CaptureRunning());

  device_->FreezeSensor(false);
  const auto [thawed, thawed_image] = capture();
  EXPECT_EQ(thawed, 1) << "the live finger again";
  EXPECT_NE(thawed_image, resting_image);
}

// The last print handed out belongs to the scanner, not to one model
// object: a sensor that froze on it while the finger left sends it again
// to the next object too (an application that opens the scanner anew
// between enrolment steps), and that object takes it for no new capture
// either; it looks on until its timeout and ends with 0.
TEST_F(VelmoraSensorTest, AFrozenSensorsLastPrintIsNoNewCaptureForANewObject) {
  Plug(StripePrint());
  std::vector<uint8_t> first_image;
  {
    CVelmoraSensor sensor(0, clock_);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
    first_image.assign(image, image + kImageWidth * kImageHeight);
  }
  device_->FreezeSensor(true);
  device_->SetPrint(std::nullopt);  // the finger leaves; the sensor does not see it

  // Every read answers 1 s of bus time late, so the fake time runs on.
  FaultRule slow =
      FaultRule::Delayed(FaultRule::OnBulk(sim::type1::kPipe0Endpoint, FaultKind::kDelay), 1000);
  slow.times = -1;
  bus_->InjectFault(id_, slow);
  CVelmoraSensor reopened(0, clock_);
  ASSERT_EQ(reopened.SetTimeout(12000), 0);
  const int frames_before = device_->captures();
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(reopened.CaptureImage(&image, &width, &height), 0)
      << "the previous person's print handed out again";
  EXPECT_EQ(image, nullptr);
  EXPECT_GE(device_->captures() - frames_before, 2) << "it went on looking after the repeat";
  EXPECT_FALSE(reopened.CaptureRunning());

  device_->FreezeSensor(false);
  device_->SetPrint(StripePrint());
  ASSERT_EQ(reopened.CaptureImage(&image, &width, &height), 1) << "a finger on a live sensor";
  EXPECT_NE(std::vector<uint8_t>(image, image + kImageWidth * kImageHeight), first_image);
}

// A hung scanner met again elsewhere: two scanners captured, the second
// froze as its finger left, and then it is found at the first one's index
// (the first was pulled out, or it was plugged in again, alone or beside
// another scanner). Its
// last print is still no new capture: the scanner's place is not what
// tells the repeat.
TEST_F(VelmoraSensorTest, AHungScannersLastPrintIsNoNewCaptureWhereverItIsFoundAgain) {
  enum class Found { kIndexMoved, kPluggedAgainAlone, kPluggedAgainBesideAnother };
  const struct Row {
    const char* why;
    Found found;
  } rows[] = {
      {"the scanner before it pulled out", Found::kIndexMoved},
      {"plugged in again alone", Found::kPluggedAgainAlone},
      {"plugged in again, another scanner plugged after it", Found::kPluggedAgainBesideAnother},
  };
  const auto capture = [&](CVelmoraSensor& sensor) {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const int result = sensor.CaptureImage(&image, &width, &height);
    return std::pair(result,
                     result == 1 ? Bytes(image, image + kImageWidth * kImageHeight) : Bytes());
  };
  int period = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto print = [&] {  // every scanner of every row shows a finger of its own
      sim::fingerprint::GrayImage p(kImageWidth, kImageHeight);
      ++period;
      for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
          p.at(x, y) = static_cast<uint8_t>(128 + 90 * std::sin((x + y / 3) * 2 * M_PI / period));
      return p;
    };
    auto first = std::make_shared<Type1Device>(print(), Serial("A"));
    auto hung = std::make_shared<Type1Device>(print(), Serial("B"));
    platform::usb::DeviceId first_id = bus_->Plug(first);
    platform::usb::DeviceId hung_id = bus_->Plug(hung);
    Bytes last_print;
    {
      CVelmoraSensor at0(0, clock_), at1(1, clock_);
      ASSERT_EQ(capture(at0).first, 1);
      const auto [result, image] = capture(at1);
      ASSERT_EQ(result, 1);
      last_print = image;
    }
    hung->FreezeSensor(true);
    hung->SetPrint(std::nullopt);

    std::shared_ptr<Type1Device> other;
    platform::usb::DeviceId other_id = 0;
    bus_->Unplug(first_id);
    if (row.found != Found::kIndexMoved) {
      bus_->Unplug(hung_id);
      hung_id = bus_->Plug(hung);
      if (row.found == Found::kPluggedAgainBesideAnother) {
        other = std::make_shared<Type1Device>(print(), Serial("C"));
        other_id = bus_->Plug(other);
      }
    }
    FaultRule slow =  // the fake time runs on while it looks
        FaultRule::Delayed(FaultRule::OnBulk(sim::type1::kPipe0Endpoint, FaultKind::kDelay), 1000);
    slow.times = -1;
    bus_->InjectFault(hung_id, slow);
    CVelmoraSensor sensor(0, clock_);  // where the scanner that captured first was
    ASSERT_EQ(sensor.SetTimeout(12000), 0);
    const int frames_before = hung->captures();
    const auto [result, image] = capture(sensor);
    EXPECT_EQ(result, 0) << (image == last_print ? "the hung scanner's last print handed out"
                                                 : "an image handed out");
    EXPECT_GE(hung->captures() - frames_before, 2) << "it went on looking after the repeat";
    bus_->Unplug(hung_id);
    if (other) bus_->Unplug(other_id);
  }
}

// A device that answers every request late, yet within its 5 s, holds a
// capture no longer than its timeout and the one request under way then:
// no further request goes out once the time is up, the brightness writes
// and the off request included.
TEST_F(VelmoraSensorTest, ACaptureOnALateDeviceEndsWithinItsTimeoutAndOneRequest) {
  Plug(std::nullopt);
  CVelmoraSensor sensor(0, clock_);
  ASSERT_EQ(sensor.SetTimeout(5000), 0);
  for (const platform::usb::RequestKind kind :
       {platform::usb::RequestKind::kControl, platform::usb::RequestKind::kBulkIn}) {
    FaultRule late;
    late.kind = kind;
    late.times = -1;
    bus_->InjectFault(id_, FaultRule::Late(late, 950));
  }
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  const platform::Millis start = clock_.NowMs();
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0);
  EXPECT_LE(clock_.NowMs() - start, 5000 + 5000);
  EXPECT_FALSE(sensor.CaptureRunning());
}

TEST_F(VelmoraSensorTest, EveryFaultEndsTheCaptureWithZero) {
  const uint8_t pipe = sim::type1::kPipe0Endpoint;
  auto skipped = [](FaultRule rule, int skip) {
    rule.skip = skip;
    return rule;
  };
  struct Case {
    FaultRule rule;
    const char* reason;
  } cases[] = {
      {FaultRule::OnBulk(pipe, FaultKind::kStall), "stall"},
      {skipped(FaultRule::OnBulk(pipe, FaultKind::kTimeout), 2), "timeout"},
      {skipped(FaultRule::Short(FaultRule::OnBulk(pipe, FaultKind::kShortTransfer), 10), 4),
       "short transfer"},
      {FaultRule::OnControl(0xF6, FaultKind::kIoError), "request refused"},
      {skipped(FaultRule::OnBulk(pipe, FaultKind::kDisconnect), 1), "unplug mid-capture"},
  };
  for (const Case& c : cases) {
    Plug(std::nullopt);
    CVelmoraSensor sensor(0, clock_);
    ASSERT_NE(sensor.open_marker(), 0) << c.reason;
    sensor.SetTimeout(0);  // only the fault can end it
    bus_->InjectFault(id_, c.rule);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0) << c.reason;
    EXPECT_EQ(image, nullptr) << c.reason;
    EXPECT_EQ(sensor.IsFingerOn(), 0) << c.reason << " (the device stays faulty or gone)";
    bus_->Unplug(id_);
  }
}

// Every request hangs until the driver's timeout: the capture ends once its
// own time is up, after one hanging request rather than the brightness writes
// and a whole frame's requests each waiting out the timeout. The writes that
// did not go through are made in full once the device answers again.
TEST_F(VelmoraSensorTest, HangingRequestsCostTheCaptureOneTimeoutAtMost) {
  Plug(StripePrint());
  CVelmoraSensor sensor(0, clock_);  // brightness 100 is pending
  constexpr int kTimeoutMs = 10'000;
  ASSERT_EQ(sensor.SetTimeout(kTimeoutMs), 0);
  FaultRule hang;
  hang.kind = platform::usb::RequestKind::kControl;
  hang.fault = FaultKind::kTimeout;
  hang.times = -1;
  bus_->InjectFault(id_, hang);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  const platform::Millis start = clock_.NowMs();
  EXPECT_EQ(sensor.CaptureImage(&image, &width, &height), 0);
  EXPECT_LE(clock_.NowMs() - start, kTimeoutMs + platform::usb::kEzusbTransferTimeoutMs);
  EXPECT_FALSE(sensor.CaptureRunning());

  bus_->ClearFaults();
  device_->ClearRequestLog();
  ASSERT_EQ(sensor.CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(Only(device_->RequestLog(), 0xF2),
            (std::vector<LoggedRequest>{{0xF2, 0, 36}, {0xF2, 0, 34}, {0xF2, 120, 35}}));
}

TEST_F(VelmoraSensorTest, DeviceReadsReportFailures) {
  Plug(std::nullopt);
  CVelmoraSensor sensor(0, clock_);
  uint8_t info[2] = {};
  ASSERT_EQ(sensor.ReadDeviceInfo(info, 2), 1);
  EXPECT_EQ(info[0], 0xAB);
  EXPECT_EQ(info[1], 0xCD);
  char serial[33] = {};
  ASSERT_EQ(sensor.ReadSerial(serial, 32), 1);
  EXPECT_STREQ(serial, "VLM1-7");
  char cut[4] = {'x', 'x', 'x', 'x'};
  ASSERT_EQ(sensor.ReadSerial(cut, 3), 1);
  EXPECT_EQ(std::string(cut, 4), "VLMx") << "never past the given length";

  // A failed read is no result.
  const uint8_t pipe = sim::type1::kPipe0Endpoint;
  bus_->InjectFault(id_, FaultRule::OnBulk(pipe, FaultKind::kStall));
  EXPECT_EQ(sensor.ReadDeviceInfo(info, 2), 0);
  bus_->InjectFault(id_, FaultRule::Short(FaultRule::OnBulk(pipe, FaultKind::kShortTransfer), 8));
  EXPECT_EQ(sensor.ReadSerial(serial, 32), 0);
  EXPECT_EQ(sensor.ReadSerial(nullptr, 32), 0);
}

// A 280 x 320 image whose first `counted` windows (in row order) show a
// checkerboard of samples `low` and `low + step`, the others flat.
Bytes WindowImage(int counted, int step) {
  Bytes image(transport::ezusb::kFirstGenImageSize, 100);
  int window = 0;
  for (int row : kWindowRows) {
    for (int column : kWindowColumns) {
      if (window++ >= counted) continue;
      for (int y = row - 16; y <= row + 14; ++y) {
        for (int x = column - 16; x <= column + 14; ++x) {
          if ((((y - row) / 2 + (x - column) / 2) & 1) != 0) {
            image[static_cast<size_t>(y) * kImageWidth + x] = static_cast<uint8_t>(100 + step);
          }
        }
      }
    }
  }
  return image;
}

TEST(FirstGenPresence, CountAndVarianceThresholds) {
  // Half the samples differ by `step`: the window variance is (step / 2)^2.
  struct Case {
    int counted;
    int step;
    int count_threshold;
    int variance_threshold;
    bool finger;
    const char* reason;
  } cases[] = {
      {7, 40, 7, 400, true, "variance 400 reaches 400; 7 windows reach 7"},
      {6, 40, 7, 400, false, "one window short"},
      {9, 38, 7, 400, false, "variance 361 stays below 400"},
      {9, 32, 7, 250, true, "variance 256 reaches 250"},
      {9, 32, 7, 300, false, "variance 256 below 300"},
      {8, 50, 8, 600, true, "variance 625, 8 windows"},
      {0, 0, 6, 150, false, "flat image"},
  };
  for (const Case& c : cases) {
    const Bytes image = WindowImage(c.counted, c.step);
    EXPECT_DOUBLE_EQ(WindowVariance(image, 80, 70), c.counted > 0 ? c.step * c.step / 4.0 : 0.0)
        << c.reason;
    EXPECT_EQ(FingerPresent(image, c.count_threshold, c.variance_threshold), c.finger) << c.reason;
  }
}

TEST(FirstGenPresence, ShortImageCountsNothing) {
  const Bytes image(100, 0);
  EXPECT_EQ(CountedWindows(image, 0), 0);
}

}  // namespace
}  // namespace sensor::type1
