// The network scanner model against its virtual scanner: over HID only when
// the device has no address, over HTTP from the loopback server otherwise.
#include "sensor/type32/velmora_net_sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid/simulated_hid_host.h"
#include "platform/hid/usb_hid_class.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sensor/last_captures.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/type32/net_scanner_http_server.h"
#include "transport/hid/testing/late_reports.h"

namespace sensor::type32 {
namespace {

using sim::type32::HttpFault;
using sim::type32::NetScannerConfig;
using sim::type32::NetScannerDevice;
using transport::hid::testing::LateReports;

sim::fingerprint::GrayImage Print(uint8_t seed) {
  sim::fingerprint::GrayImage image(320, 480);
  for (size_t i = 0; i < image.cells().size(); ++i) {
    image.cells()[i] = static_cast<uint8_t>((i * 29 + seed) % 247);
  }
  return image;
}

// The virtual sensor's noise moves no pixel further than this from what lies on it.
constexpr int kNoiseBound = 8;

bool ShowsPrint(const uint8_t* image, const sim::fingerprint::GrayImage& print) {
  for (size_t i = 0; i < print.cells().size(); ++i) {
    if (std::abs(image[i] - print.cells()[i]) > kNoiseBound) return false;
  }
  return true;
}

class NetSensor : public ::testing::Test {
 protected:
  NetSensor() = default;
  // `grace`: how long the fake clock lets other threads answer a wait in
  // real time before it jumps to the wait's end.
  explicit NetSensor(std::chrono::milliseconds grace) : clock_(1'000'000, grace) {}

  // `http`: the device reports 127.0.0.1 and serves its images there.
  void Open(bool http, NetScannerConfig config = {}) {
    if (http) config.ip = {127, 0, 0, 1};
    device_ = std::make_shared<NetScannerDevice>(std::move(config));
    id_ = bus_->Plug(device_);
    port_ = 1;  // nothing listens there
    if (http) {
      server_ = std::make_unique<sim::type32::NetScannerHttpServer>(device_);
      port_ = static_cast<uint16_t>(server_->Start());
      ASSERT_GT(port_, 0);
    }
    Reopen();
    ASSERT_EQ(sensor_->device_index(), 0);
    CVelmoraNetSensor::ResetHoldOff();
  }
  // A new model object on the scanner Open plugged (the scanner opened anew, as after QVS_Uninit
  // and QVS_Init), reaching its images where the first one did.
  void Reopen() {
    sensor_ = std::make_unique<CVelmoraNetSensor>(0, NetSensorOptions{host_, &clock_, port_});
  }
  // A stream without a timeout, and its end.
  void StartStream() {
    ASSERT_EQ(sensor_->SetTimeout(0), 0);
    ASSERT_EQ(sensor_->StartStreaming(), 1);
  }
  void EndStream() {
    EXPECT_EQ(sensor_->StopStreaming(1), 1);
    sensor_->ReleaseStreamBuffers();
  }
  void TearDown() override {
    sensor_.reset();
    if (server_) server_->Stop();
  }

  size_t RequestCount() const { return static_cast<size_t>(device_->RequestsSeen()); }

  // A single capture's result and image.
  std::pair<int, std::vector<uint8_t>> Capture() {
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const int result = sensor_->CaptureImage(&image, &width, &height);
    std::vector<uint8_t> pixels;
    if (result == 1 && image != nullptr) pixels.assign(image, image + 320 * 480);
    return {result, pixels};
  }

  struct Seen {
    int frames = 0;
    int flagged = 0;
    int flagged_b = 0;     // flagged frames showing finger B's image
    int shown_b = 0;       // frames showing finger B's image, flagged or not
    int flagged_live = 0;  // flagged frames showing `live`, read anew (Stream's argument)
    int stop = 0;
    std::vector<uint8_t> last_flagged;
    std::string flags;  // '1' for each flagged frame, '0' for the others
  };
  // Asks for frames of a started stream as the scanner API's streaming loop does (through the
  // base's rule of hand-outs), until the stop flag, `asks` of them, or (with `until_flagged`) the
  // first flagged frame.
  Seen Stream(int asks, bool until_flagged, const std::vector<uint8_t>& finger_b,
              const sim::fingerprint::GrayImage* live = nullptr) {
    Seen seen;
    for (int ask = 0; ask < asks && seen.stop == 0; ++ask) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, finger = 0;
      if (sensor_->StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, nullptr,
                                        &seen.stop) != 1) {
        continue;
      }
      ++seen.frames;
      seen.flags += finger != 0 ? '1' : '0';
      if (std::equal(finger_b.begin(), finger_b.end(), image)) ++seen.shown_b;
      if (finger == 0) continue;
      ++seen.flagged;
      seen.last_flagged.assign(image, image + 320 * 480);
      if (seen.last_flagged == finger_b) ++seen.flagged_b;
      if (live != nullptr && ShowsPrint(image, *live)) ++seen.flagged_live;
      if (until_flagged) break;
    }
    return seen;
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<platform::hid::SimulatedHidHost> host_ =
      std::make_shared<platform::hid::SimulatedHidHost>(bus_);
  std::shared_ptr<NetScannerDevice> device_;
  platform::usb::DeviceId id_{};
  std::unique_ptr<sim::type32::NetScannerHttpServer> server_;
  std::unique_ptr<CVelmoraNetSensor> sensor_;
  uint16_t port_ = 1;  // where the model objects look for the scanner's images
};

TEST_F(NetSensor, NoDeviceNoObject) {
  CVelmoraNetSensor sensor(0, NetSensorOptions{host_, &clock_});
  EXPECT_EQ(sensor.device_index(), -1);
}

TEST_F(NetSensor, WithoutAddressItRunsOverHid) {
  Open(false);
  EXPECT_FALSE(sensor_->http_available());
  EXPECT_EQ(sensor_->IsNetworkDevice(), 1);
  EXPECT_EQ(sensor_->GetImageWidth(7), 320);
  EXPECT_EQ(sensor_->GetImageHeight(99), 480);
  const size_t before = RequestCount();
  EXPECT_EQ(sensor_->StartPreview(), 0);
  EXPECT_EQ(RequestCount(), before) << "nothing is sent without HTTP";

  device_->PlaceFinger(Print(4));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 480);
  const std::vector<uint8_t> captured = device_->CapturedImage();
  EXPECT_EQ(std::memcmp(image, captured.data(), captured.size()), 0);
  EXPECT_EQ(device_->TimeoutSet(), 5000) << "the capture timeout goes to the device first";
  EXPECT_EQ(sensor_->CaptureImage(nullptr, &width, &height), 0);
}

TEST_F(NetSensor, ShortHidImageIsNoCapture) {
  Open(false);
  device_->PlaceFinger(Print(4));
  // The block stops after its first packets: the rest never comes.
  device_->CutNextBlock(100);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 0);
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
}

// A live sensor never reads a finger twice byte for byte (its noise): two
// captures of a resting finger are two captures. A sensor frozen on finger
// B's image keeps sending it while finger C lies there: that image is no
// new capture, on either image path and for a new object of the same
// scanner too; the capture looks on until its timeout and ends with 0. Once
// the sensor reads again, finger C is captured.
TEST_F(NetSensor, AFrozenSensorsLastImageIsNoNewCapture) {
  for (const bool http : {false, true}) {
    SCOPED_TRACE(http ? "over HTTP" : "over HID");
    Open(http, {.serial = http ? "N-HTTP" : "N-HID"});
    device_->PlaceFinger(Print(4));
    const auto [first, first_image] = Capture();
    ASSERT_EQ(first, 1);
    const auto [resting, finger_b] = Capture();
    ASSERT_EQ(resting, 1) << "the resting finger, captured again";
    EXPECT_NE(finger_b, first_image) << "the virtual sensor's noise";

    device_->FreezeSensor(true);
    device_->PlaceFinger(Print(9));
    ASSERT_EQ(sensor_->SetTimeout(1000), 0);
    const uint64_t requests_before = device_->RequestsSeen();
    const auto [frozen, frozen_image] = Capture();
    EXPECT_EQ(frozen, 0) << "finger B's image handed out for finger C";
    EXPECT_TRUE(frozen_image.empty());
    EXPECT_GE(device_->RequestsSeen() - requests_before, 4u) << "it looked on after the repeat";
    EXPECT_FALSE(sensor_->CaptureRunning());

    Reopen();
    ASSERT_EQ(sensor_->SetTimeout(1000), 0);
    const auto [reopened, reopened_image] = Capture();
    EXPECT_EQ(reopened, 0) << "a new object handed out finger B's image";
    EXPECT_TRUE(reopened_image.empty());

    device_->FreezeSensor(false);
    const auto [thawed, finger_c] = Capture();
    EXPECT_EQ(thawed, 1) << "finger C";
    EXPECT_EQ(finger_c, device_->CapturedImage());
    EXPECT_NE(finger_c, finger_b);
    TearDown();
    EXPECT_TRUE(bus_->Unplug(id_));
  }
}

// The stream of a sensor frozen on finger B's image whose finger detector
// still works: finger C lies there, and the device either captures B's
// image again (over HID, preview status 211) or streams it (over HTTP)
// while its ready query tells a finger. No frame is flagged as a finger
// while the sensor is frozen, and no frame flagged ever shows B's image
// again; the stream goes on (no stop flag). Once the sensor reads again,
// the same stream flags finger C, over HID as its capture that ends it.
TEST_F(NetSensor, AFrozenSensorsLastImageIsNoStreamedFinger) {
  constexpr int kFrozenAsks = 40;
  constexpr int kThawedAsks = 200;
  for (const bool http : {false, true}) {
    SCOPED_TRACE(http ? "over HTTP" : "over HID");
    Open(http, {.serial = http ? "N-HTTP" : "N-HID"});
    device_->PlaceFinger(Print(4));
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
    const std::vector<uint8_t> finger_b(image, image + 320 * 480);

    device_->FreezeSensor(true);
    device_->PlaceFinger(Print(9));
    StartStream();
    const Seen frozen = Stream(kFrozenAsks, false, finger_b);
    EXPECT_EQ(frozen.flagged_b, 0) << "finger B's image streamed as a finger";
    EXPECT_EQ(frozen.flagged, 0) << "of " << frozen.frames << " frames";
    EXPECT_EQ(frozen.stop, 0) << "the stream goes on while the sensor is frozen";

    device_->FreezeSensor(false);
    const Seen thawed = Stream(kThawedAsks, true, finger_b);
    ASSERT_EQ(thawed.flagged, 1) << "finger C never flagged";
    EXPECT_EQ(thawed.flagged_b, 0);
    EXPECT_TRUE(ShowsPrint(thawed.last_flagged.data(), Print(9))) << "finger C";
    EXPECT_EQ(thawed.stop, http ? 0 : 1) << "over HID the device's capture ends the stream";
    EndStream();
    TearDown();
    EXPECT_TRUE(bus_->Unplug(id_));
  }
}

// The previous capture is the scanner's, not the object's: the stream of a
// new object on a sensor that froze after capturing finger B (the scanner
// opened anew, as after QVS_Uninit and QVS_Init), and a stream whose sensor
// freezes while finger C streams, flag none of the frozen frames and show
// none that is B's capture; the thawed sensor's finger C is flagged again.
TEST_F(NetSensor, AFrozenSensorsLastCaptureIsNoStreamedFingerOnANewObjectNorAfterAFreezeMidStream) {
  constexpr int kFrozenAsks = 40;
  constexpr int kThawedAsks = 200;
  for (const bool http : {false, true}) {
    for (const bool new_object : {true, false}) {
      SCOPED_TRACE(std::string(http ? "over HTTP" : "over HID") +
                   (new_object ? ", a new object" : ", frozen mid-stream"));
      Open(http, {.serial = http ? "N-HTTP" : "N-HID"});
      device_->PlaceFinger(Print(4));
      const auto [captured, finger_b] = Capture();
      ASSERT_EQ(captured, 1) << "finger B";
      device_->PlaceFinger(Print(9));
      if (new_object) {
        device_->FreezeSensor(true);
        Reopen();
        ASSERT_EQ(sensor_->http_available(), http);
        StartStream();
      } else {
        StartStream();
        const Seen live = Stream(kThawedAsks, true, finger_b);
        ASSERT_EQ(live.flagged, 1) << "finger C on the live sensor";
        ASSERT_TRUE(ShowsPrint(live.last_flagged.data(), Print(9))) << "finger C";
        // Over HID the device's capture of finger C ended the stream: it freezes on that
        // capture, and the next stream starts on the frozen sensor.
        device_->FreezeSensor(true);
        if (live.stop != 0) {
          EndStream();
          StartStream();
        }
      }
      const sim::fingerprint::GrayImage finger_c = Print(9);
      const Seen frozen = Stream(kFrozenAsks, false, finger_b, &finger_c);
      EXPECT_EQ(frozen.flagged_b, 0) << "finger B's capture streamed as a finger";
      // Frames an HTTP stream had in flight when the sensor froze mid-stream are finger C's,
      // live: they may be flagged, the frozen ones never (over HID the frozen sensor holds
      // finger C's capture, and a stream begun on it has nothing in flight).
      EXPECT_EQ(frozen.flagged - frozen.flagged_live, 0)
          << "frozen frames flagged: " << frozen.flags;
      if (new_object || !http) {
        EXPECT_EQ(frozen.flagged, 0) << "nothing in flight: " << frozen.flags;
      }
      EXPECT_EQ(frozen.stop, 0) << "the stream goes on while the sensor is frozen";
      EXPECT_EQ(frozen.shown_b, 0) << "finger B's capture streamed as a frame";

      device_->FreezeSensor(false);
      const Seen thawed = Stream(kThawedAsks, true, finger_b);
      ASSERT_EQ(thawed.flagged, 1) << "the thawed sensor's finger never flagged";
      EXPECT_TRUE(ShowsPrint(thawed.last_flagged.data(), Print(9))) << "finger C";
      EndStream();
      TearDown();
      EXPECT_TRUE(bus_->Unplug(id_));
    }
  }
}

// A sensor frozen on finger B's capture after the finger left: its previews, over HID as over
// HTTP, are B's print byte for byte. A stream shows none of them, on the capturing object as on
// a new one, and none reaches the caller as a frame to keep.
TEST_F(NetSensor, AFrozenSensorsPreviewsNeverShowItsLastCapture) {
  constexpr int kAsks = 20;
  for (const bool http : {false, true}) {
    for (const bool new_object : {false, true}) {
      SCOPED_TRACE(std::string(http ? "over HTTP" : "over HID") +
                   (new_object ? ", a new object" : ", the capturing object"));
      Open(http, {.serial = http ? "N-HTTP" : "N-HID"});
      device_->PlaceFinger(Print(4));
      const auto [captured, finger_b] = Capture();
      ASSERT_EQ(captured, 1) << "finger B";
      device_->LiftFinger();
      device_->FreezeSensor(true);
      if (new_object) Reopen();
      StartStream();
      const Seen frozen = Stream(kAsks, false, finger_b);
      EXPECT_EQ(frozen.shown_b, 0) << "finger B's print shown, of " << frozen.frames << " frames";
      EXPECT_EQ(frozen.flagged, 0);

      device_->FreezeSensor(false);
      const Seen thawed = Stream(kAsks, false, finger_b);
      EXPECT_GT(thawed.frames, 0) << "the thawed sensor's previews";
      EXPECT_EQ(thawed.shown_b, 0);
      EndStream();
      TearDown();
      EXPECT_TRUE(bus_->Unplug(id_));
    }
  }
}

// Stands for the other scanners of a busy service: each capture, or each frame of a stream
// flagged as a finger, hands out a small image of its own through the base's rule (a real
// scanner's capture would cost the test minutes for thousands).
class BusyScanner : public CFingerprintSensor {
 public:
  explicit BusyScanner(platform::Clock& clock) : CFingerprintSensor(clock) {}
  const char* GetModelName() override { return "BusyScanner"; }
  const char* GetDevicePath() override { return "busy-scanner"; }
  int GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on, int*, int*,
                   uint8_t*) override {
    frame_ = NextImage();
    *image = frame_.data();
    *width = static_cast<int>(frame_.size());
    *height = 1;
    *finger_on = 1;
    return 1;
  }
  void HandOut(int count, bool streaming) {
    for (int k = 0; k < count; ++k) {
      if (streaming) {
        uint8_t* image = nullptr;
        int width = 0, height = 0, finger = 0, flag = 0, stop = 0;
        ASSERT_EQ(StreamFrameToHandOut(&image, nullptr, &width, &height, &finger, &flag, &stop), 1);
        ASSERT_EQ(finger, 1) << "frame " << k;
      } else {
        ASSERT_TRUE(TakeAsNewCapture(NextImage())) << "capture " << k;
      }
    }
  }

 private:
  static std::vector<uint8_t> NextImage() {
    static std::atomic<uint64_t> images{0};
    const uint64_t n = images++;
    std::vector<uint8_t> image(16, 0xB5);
    std::memcpy(image.data(), &n, sizeof n);
    return image;
  }
  std::vector<uint8_t> frame_;
};

// A scanner hung on finger B's capture in a service whose other scanners hand out more prints
// than the process remembers, by captures or by streams that flag frame after frame (each one
// handed out): whether it is asked again and again meanwhile (each refusal keeps B's print the
// newest) or sits idle (its own last hand-out is kept beside the shared memory), neither it nor
// a new object on it ever hands B's print out again.
TEST_F(NetSensor, AHungScannersLastPrintIsNeverHandedOutWhileOthersHandOutThousands) {
  constexpr int kOthers = static_cast<int>(kRememberedHandOuts) + 4;
  constexpr int kAskEvery = static_cast<int>(kRememberedHandOuts) / 4;
  BusyScanner busy(clock_);
  for (const auto& [asked_meanwhile, streaming] : {std::pair{true, false}, std::pair{false, false},
                                                   std::pair{true, true}, std::pair{false, true}}) {
    SCOPED_TRACE(std::string(asked_meanwhile ? "asked meanwhile" : "idle meanwhile") +
                 (streaming ? ", the others streaming" : ", the others capturing"));
    Open(false, {.serial = std::string(asked_meanwhile ? "N-ASKED" : "N-IDLE") +
                           (streaming ? "-S" : "-C")});
    device_->PlaceFinger(Print(4));
    const auto [captured, finger_b] = Capture();
    ASSERT_EQ(captured, 1) << "finger B";
    device_->FreezeSensor(true);
    device_->PlaceFinger(Print(9));
    ASSERT_EQ(sensor_->SetTimeout(300), 0);
    for (int done = 0; done < kOthers;) {
      const int batch = asked_meanwhile ? std::min(kAskEvery, kOthers - done) : kOthers;
      busy.HandOut(batch, streaming);
      done += batch;
      const auto [again, image] = Capture();
      EXPECT_EQ(again, 0) << "after " << done << " hand-outs of the other scanner"
                          << (image == finger_b ? ": finger B's print" : "");
    }
    Reopen();
    ASSERT_EQ(sensor_->SetTimeout(300), 0);
    busy.HandOut(kOthers, streaming);
    const auto [reopened, reopened_image] = Capture();
    EXPECT_EQ(reopened, 0) << "a new object on the hung scanner"
                           << (reopened_image == finger_b ? ": finger B's print" : "");

    device_->FreezeSensor(false);
    // Time enough for a loaded machine: the short timeout above only keeps the refusals quick.
    ASSERT_EQ(sensor_->SetTimeout(10'000), 0);
    const auto [thawed, finger_c] = Capture();
    ASSERT_EQ(thawed, 1) << "finger C, once the sensor reads again";
    EXPECT_TRUE(ShowsPrint(finger_c.data(), Print(9)));
    TearDown();
    EXPECT_TRUE(bus_->Unplug(id_));
  }
}

TEST_F(NetSensor, SerialKeyAndTemplates) {
  Open(false);
  char serial[64] = {};
  EXPECT_EQ(sensor_->ReadSerial(serial, sizeof(serial)), 0);
  EXPECT_STREQ(serial, "QN320-0000000001");
  EXPECT_EQ(sensor_->ReadDeviceInfo(nullptr, 0), -1);

  uint8_t key[32] = {1, 0, 2, 0, 3};
  EXPECT_EQ(sensor_->SetEncryptionKey(reinterpret_cast<const char*>(key)), 0);
  EXPECT_EQ(std::memcmp(device_->Key().data(), key, 32), 0);

  const size_t before = RequestCount();
  const uint8_t tmpl[100] = {7};
  EXPECT_EQ(sensor_->StoreTemplate("name", tmpl, 0), kNotSupported);
  EXPECT_EQ(sensor_->StoreTemplate("name", nullptr, 100), kNotSupported);
  EXPECT_EQ(RequestCount(), before) << "nothing sent";
  EXPECT_EQ(sensor_->StoreTemplate("name", tmpl, 100), 0);
  EXPECT_EQ(device_->StoredNames().back(), "name");
  EXPECT_EQ(device_->ReceivedTemplate().size(), 100u);
  EXPECT_EQ(sensor_->VerifyTemplate(0, tmpl, 100, 2002), 0);

  std::vector<uint8_t> out(1024);
  int length = 0, quality = 0;
  device_->SetExtractedTemplate(std::vector<uint8_t>(300, 3), 61, 2001);
  EXPECT_EQ(sensor_->ExtractTemplate(1024, out.data(), &length, &quality), 0);
  EXPECT_EQ(length, 300);
  EXPECT_EQ(quality, 61);
  EXPECT_EQ(sensor_->SetFakeFingerLevel(3), 0);
  EXPECT_EQ(device_->FakeLevelSet(), 3);
}

TEST_F(NetSensor, HoldOffSkipsThreeReadyAnswers) {
  Open(false);
  device_->PlaceFinger(Print(2));
  ASSERT_EQ(sensor_->StartAutoCapture(), 1);
  uint8_t* image = nullptr;
  int width = 0, height = 0, finger = 0, stop = 0;
  EXPECT_EQ(sensor_->PollAutoCapture(&image, &width, &height, &finger, &stop), 1);
  EXPECT_EQ(finger, 1);
  EXPECT_EQ(CVelmoraNetSensor::HoldOffCounter(), -3);
  for (int skipped = 0; skipped < 3; ++skipped) {
    EXPECT_EQ(sensor_->PollAutoCapture(&image, &width, &height, &finger, &stop), 0) << skipped;
  }
  EXPECT_EQ(CVelmoraNetSensor::HoldOffCounter(), 0);
  EXPECT_EQ(sensor_->PollAutoCapture(&image, &width, &height, &finger, &stop), 1);
  EXPECT_EQ(stop, 0);
  sensor_->AbortCapture();
  EXPECT_EQ(sensor_->PollAutoCapture(&image, &width, &height, &finger, &stop), 0);
  EXPECT_EQ(stop, 1);
  EXPECT_EQ(CVelmoraNetSensor::HoldOffCounter(), 0);
}

TEST_F(NetSensor, AbortEndsAWaitingCapture) {
  Open(false);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  auto capture = std::async(std::launch::async,
                            [&] { return sensor_->CaptureImage(&image, &width, &height); });
  while (!device_->CapturePending()) std::this_thread::yield();
  sensor_->AbortCapture();
  EXPECT_EQ(capture.get(), 0);
  // The link lives on.
  device_->PlaceFinger(Print(1));
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
}

// The owner's close: abort, then destroy the object at once. The abort
// returns only once the capture has ended and left the object, and it leaves
// no capture waiting on the device, wherever the capture was when the abort
// came: waiting for the finger, or still in a command before its trigger
// (whose reply is lost, so the stop reaches the device first).
TEST_F(NetSensor, AbortReturnsOnlyOnceTheCaptureHasEnded) {
  struct Case {
    const char* moment;
    bool lose_first_reply;
  };
  for (const Case& c :
       {Case{"waiting for the finger", false}, Case{"in a command before the trigger", true}}) {
    SCOPED_TRACE(c.moment);
    Open(false);
    ASSERT_EQ(sensor_->SetTimeout(0), 0);
    if (c.lose_first_reply) device_->LoseReplies(1);
    const size_t seen = RequestCount();
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    auto capture = std::async(std::launch::async,
                              [&] { return sensor_->CaptureImage(&image, &width, &height); });
    if (c.lose_first_reply) {
      while (RequestCount() == seen) std::this_thread::yield();
    } else {
      while (!device_->CapturePending()) std::this_thread::yield();
    }
    sensor_->AbortCapture();
    EXPECT_FALSE(sensor_->CaptureRunning()) << "the abort returned before the capture ended";
    EXPECT_FALSE(device_->CapturePending()) << "the device still captures for no one";
    sensor_.reset();  // at once, as an owner's close does
    EXPECT_EQ(capture.get(), 0);
    bus_->Unplug(id_);
  }
}

// Destroying the object while a capture waits on its link ends the capture
// first: nothing the capture still uses goes before it has left.
TEST_F(NetSensor, DestroyingTheObjectEndsAWaitingCaptureFirst) {
  Open(false);
  ASSERT_EQ(sensor_->SetTimeout(0), 0);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  auto capture = std::async(std::launch::async,
                            [&] { return sensor_->CaptureImage(&image, &width, &height); });
  while (!device_->CapturePending()) std::this_thread::yield();
  sensor_.reset();
  EXPECT_EQ(capture.get(), 0);
  EXPECT_FALSE(device_->CapturePending());
}

TEST_F(NetSensor, UnplugDuringACaptureEndsItAtOnce) {
  Open(false);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  const platform::Millis started = clock_.NowMs();
  uint64_t reads_at_unplug = 0;
  auto capture = std::async(std::launch::async,
                            [&] { return sensor_->CaptureImage(&image, &width, &height); });
  while (!device_->CapturePending()) std::this_thread::yield();
  reads_at_unplug = sensor_->link().read_count();
  bus_->Unplug(id_);
  EXPECT_EQ(capture.get(), 0);
  EXPECT_LT(clock_.NowMs() - started, 2000u);
  EXPECT_LT(sensor_->link().read_count() - reads_at_unplug, 10u)
      << "no spinning on the gone device";
  // Plugged in again, a fresh object captures.
  sensor_.reset();
  Open(false);
  device_->PlaceFinger(Print(2));
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
}

// A hung interrupt IN pipe: every request goes out, no reply ever comes. The
// capture still sends its timeout to the device first, and ends within its
// timeout and the one reply wait under way when the time ran out; once the
// time is up nothing more goes out, so the device never captures for a
// caller that has left. A timeout of 0 sets no limit of the caller's: the
// link's own waits end the capture. Fake time measures the capture; the
// bounds leave room for the waiting side pushing the fake clock on.
TEST_F(NetSensor, HungInterruptInEndsTheCaptureWithinItsTimeoutAndOneReplyWait) {
  struct Case {
    int timeout_ms;
    platform::Millis bound_ms;
  };
  constexpr platform::Millis kReplyWait = transport::hid::kDefaultReplyTimeoutMs;
  constexpr platform::Millis kFakeClockSlack = 1000;
  const Case cases[] = {
      {1000, 1000 + kReplyWait + kFakeClockSlack},
      {5000, 5000 + kReplyWait + kFakeClockSlack},
      {0, transport::hid::kUnlimitedCaptureReplyMs + kReplyWait + kFakeClockSlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout_ms);
    Open(false);
    device_->PlaceFinger(Print(3));
    ASSERT_EQ(sensor_->SetTimeout(c.timeout_ms), 0);
    platform::usb::FaultRule hang = platform::usb::FaultRule::OnBulk(
        platform::hid::usb_hid::kInterruptIn, platform::usb::FaultKind::kTimeout);
    hang.times = -1;
    bus_->InjectFault(id_, hang);
    const size_t seen = RequestCount();
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const platform::Millis started = clock_.NowMs();
    EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 0);
    const platform::Millis took = clock_.NowMs() - started;
    EXPECT_LE(took, c.bound_ms);
    const std::vector<sim::type32::SeenRequest> requests = device_->Requests();
    ASSERT_GT(requests.size(), seen);
    EXPECT_EQ(requests[seen].request_class, 2) << "the capture timeout goes out first";
    EXPECT_EQ(requests[seen].object, 7);
    if (c.timeout_ms != 0) {
      EXPECT_EQ(requests.size(), seen + 1) << "nothing goes out once the time is up";
    }
    EXPECT_FALSE(device_->CapturePending()) << "the device captures for no one";
    bus_->ClearFaults();
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

// A device that answers the capture's trigger at once but every request
// after it late (each request's report taken 4.75 s into its 5 s): the image
// fetch is bound by the capture's time as the trigger is, so the capture ends
// within its timeout and the one exchange under way then, without an image
// it was no longer waiting for.
TEST_F(NetSensor, LateAnswersAfterTheTriggerEndTheCaptureWithinItsTimeoutAndOneExchange) {
  constexpr platform::Millis kExchange = transport::hid::kDefaultReplyTimeoutMs;
  constexpr platform::Millis kFakeClockSlack = 1000;
  constexpr int kTimeoutMs = 1000;
  // How many of the capture's report writes go out promptly: up to and
  // including the trigger's, found from a sound capture.
  Open(false);
  device_->PlaceFinger(Print(3));
  ASSERT_EQ(sensor_->SetTimeout(kTimeoutMs), 0);
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  const size_t before_sound = RequestCount();
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  const int writes = static_cast<int>(RequestCount() - before_sound);
  ASSERT_GE(writes, 3) << "the timeout, the trigger and the fetch";
  sensor_.reset();
  bus_->Unplug(id_);
  for (int prompt = 1; prompt < writes; ++prompt) {
    SCOPED_TRACE(prompt);
    Open(false);
    device_->PlaceFinger(Print(3));
    ASSERT_EQ(sensor_->SetTimeout(kTimeoutMs), 0);
    bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptOut, prompt));
    const platform::Millis started = clock_.NowMs();
    const int captured = sensor_->CaptureImage(&image, &width, &height);
    EXPECT_LE(clock_.NowMs() - started, kTimeoutMs + kExchange + kFakeClockSlack)
        << "captured: " << captured;
    bus_->ClearFaults();
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

// No finger, and every report written after the capture's first two (its
// timeout and the timeout query) taken 95 % into its transfer's timeout: the
// trigger goes out late and is never answered. The device is told to stop
// (it would capture for no one otherwise), but the capture does not wait for
// that stop's own late exchange: it ends within its timeout and the one
// exchange under way then (the trigger's). A timeout of 0 sets no limit of
// the caller's (the link's longest capture wait does), here with every reply
// read late as well.
TEST_F(NetSensor, UnansweredLateTriggerEndsTheCaptureWithinItsTimeoutAndOneExchange) {
  struct Case {
    int timeout_ms;
    bool late_replies;
    platform::Millis bound_ms;
  };
  constexpr platform::Millis kExchange = transport::hid::kDefaultReplyTimeoutMs;
  constexpr platform::Millis kFakeClockSlack = 1000;
  const Case cases[] = {
      {1000, false, 1000 + kExchange + kFakeClockSlack},
      {3000, false, 3000 + kExchange + kFakeClockSlack},
      {0, true, transport::hid::kUnlimitedCaptureReplyMs + kExchange + kFakeClockSlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout_ms);
    Open(false);
    ASSERT_EQ(sensor_->SetTimeout(c.timeout_ms), 0);
    bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptOut, 2));
    if (c.late_replies) bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptIn));
    const size_t seen = RequestCount();
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const platform::Millis started = clock_.NowMs();
    EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 0);
    EXPECT_LE(clock_.NowMs() - started, c.bound_ms) << "the capture waited for its stop";
    // The stop reaches the device all the same, right after the trigger.
    while (RequestCount() < seen + 4) std::this_thread::yield();
    const std::vector<sim::type32::SeenRequest> requests = device_->Requests();
    ASSERT_GE(requests.size(), seen + 4);
    EXPECT_EQ(requests[seen + 2].object, 1);
    EXPECT_EQ(requests[seen + 2].parameter, 1) << "the trigger";
    EXPECT_EQ(requests[seen + 3].object, 1);
    EXPECT_EQ(requests[seen + 3].parameter, 16) << "the preview stop";
    EXPECT_FALSE(device_->CapturePending()) << "the device captures for no one";
    bus_->ClearFaults();
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

// The fake clock holds every wait nobody answers half a second in real time:
// a test that must act while the worker waits on the device gets that long.
class NetSensorHeldWaits : public NetSensor {
 protected:
  NetSensorHeldWaits() : NetSensor(std::chrono::milliseconds(500)) {}
};

// An abort that lands just after the timeout query went out, on a device
// that reads every reply late and takes every report written after that
// query late: the abort finds the query's reply being read. Its stop goes
// out, and no request of the capture follows it: neither the trigger, which
// would have the device capture for no one, nor a second stop. The abort
// returns within the exchange under way.
TEST_F(NetSensorHeldWaits, AbortJustAfterTheTimeoutQuerySendsNothingAfterItsStop) {
  constexpr platform::Millis kExchange = transport::hid::kDefaultReplyTimeoutMs;
  constexpr platform::Millis kFakeClockSlack = 1000;
  Open(false);
  ASSERT_EQ(sensor_->SetTimeout(0), 0);
  bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptOut, 2));
  bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptIn));
  const size_t seen = RequestCount();
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  auto capture = std::async(std::launch::async,
                            [&] { return sensor_->CaptureImage(&image, &width, &height); });
  // The capture timeout and its query.
  while (RequestCount() < seen + 2) std::this_thread::yield();
  const platform::Millis asked = clock_.NowMs();
  sensor_->AbortCapture();
  EXPECT_LE(clock_.NowMs() - asked, kExchange + kFakeClockSlack)
      << "the abort waited for late requests after its stop";
  EXPECT_FALSE(sensor_->CaptureRunning()) << "the abort returned before the capture ended";
  EXPECT_EQ(capture.get(), 0);
  // The stop reaches the device; then the link has nothing left to send.
  while (RequestCount() < seen + 3) std::this_thread::yield();
  while (sensor_->link().state() != transport::hid::kStateIdle) std::this_thread::yield();
  sensor_.reset();
  const std::vector<sim::type32::SeenRequest> requests = device_->Requests();
  ASSERT_GE(requests.size(), seen + 3);
  EXPECT_EQ(requests[seen + 1].object, 7) << "the timeout query";
  EXPECT_EQ(requests[seen + 2].object, 1);
  EXPECT_EQ(requests[seen + 2].parameter, 16) << "the preview stop next";
  for (size_t i = seen + 3; i < requests.size(); ++i) {
    ADD_FAILURE() << "after the abort's stop: " << int{requests[i].request_class} << "/"
                  << int{requests[i].object} << "/" << requests[i].parameter;
  }
  EXPECT_FALSE(device_->CapturePending()) << "the device captures for no one";
}

// An abort that comes while no capture runs sets the stop and hands the
// preview stop to the link, which is busy with another exchange (a serial
// read whose request the device takes late). A capture that begins meanwhile
// clears the stop as it begins. The abort must still reach it: it returns
// once that capture has ended, and the device is left capturing for no one.
TEST_F(NetSensorHeldWaits, AnAbortReachesACaptureThatBeganWhileItsStopWentOut) {
  constexpr auto kHangGuard = std::chrono::seconds(30);
  Open(false);
  ASSERT_EQ(sensor_->SetTimeout(0), 0);
  bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptOut));
  char serial[40] = {};
  auto busy =
      std::async(std::launch::async, [&] { return sensor_->ReadSerial(serial, sizeof(serial)); });
  while (sensor_->link().state() == transport::hid::kStateIdle) std::this_thread::yield();
  auto abort = std::async(std::launch::async, [&] { sensor_->AbortCapture(); });
  // The abort sets its stop at once and then waits for the link for as long
  // as the fake clock holds the serial read's exchange (half a second).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  auto capture = std::async(std::launch::async,
                            [&] { return sensor_->CaptureImage(&image, &width, &height); });
  while (!sensor_->CaptureRunning() &&
         capture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    std::this_thread::yield();
  }
  bus_->ClearFaults();
  const bool returned = abort.wait_for(kHangGuard) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the abort waits for a capture that never heard its stop";
  if (!returned) sensor_->AbortCapture();  // end the capture so the test can end
  EXPECT_EQ(capture.get(), 0);
  abort.get();
  (void)busy.get();
  EXPECT_FALSE(device_->CapturePending()) << "the device captures for no one";
}

// A device that answers every request late (each request's report taken
// 4.75 s into its 5 s) gets an abort while the capture's first exchange is
// under way (its reply lost, so the abort finds it waiting). The preview stop
// goes out once that exchange has given way, but the abort does not wait for
// the late device to take it: it returns once the capture has ended, within
// that one exchange. The stop still reaches the device, and its late answer
// does not confuse the next capture on a sound bus.
TEST_F(NetSensor, AbortWhileEveryAnswerIsLateReturnsWithinTheExchangeUnderWay) {
  constexpr platform::Millis kExchange = transport::hid::kDefaultReplyTimeoutMs;
  constexpr platform::Millis kFakeClockSlack = 1000;
  Open(false);
  ASSERT_EQ(sensor_->SetTimeout(0), 0);
  bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptOut));
  device_->LoseReplies(1);
  const size_t seen = RequestCount();
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  const platform::Millis started = clock_.NowMs();
  auto capture = std::async(std::launch::async,
                            [&] { return sensor_->CaptureImage(&image, &width, &height); });
  while (RequestCount() == seen) std::this_thread::yield();
  sensor_->AbortCapture();
  const platform::Millis aborted_after = clock_.NowMs() - started;
  EXPECT_LE(aborted_after, kExchange + kFakeClockSlack)
      << "the abort waited for its stop behind the late exchange";
  EXPECT_FALSE(sensor_->CaptureRunning()) << "the abort returned before the capture ended";
  EXPECT_EQ(capture.get(), 0);
  // The stop reaches the device all the same.
  while (RequestCount() < seen + 2) std::this_thread::yield();
  const std::vector<sim::type32::SeenRequest> requests = device_->Requests();
  EXPECT_EQ(requests.back().request_class, 1);
  EXPECT_EQ(requests.back().object, 1);
  EXPECT_EQ(requests.back().parameter, 16) << "the preview stop";
  bus_->ClearFaults();
  device_->PlaceFinger(Print(4));
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 1) << "the next capture";
}

// Every input report of a device that answers late comes 95 % into its read:
// a reply look of 100 ms after 95 ms, each packet of the captured image's
// 304-packet block after 950 ms of its 1 s, so the block alone takes nearly
// five minutes. The fetch is bound by the capture's time: the capture ends
// within its timeout and the one exchange under way, without a part image,
// and what the device still sends of the block does not confuse the next
// capture on a sound bus. A timeout of 0 sets no limit of the caller's: the
// link's own limit for a block ends the fetch before its caller gives up on
// it, so the link is not left reading for no one.
TEST_F(NetSensor, LateImagePacketsEndTheCaptureWithinItsTimeoutAndOneExchange) {
  struct Case {
    int timeout_ms;
    platform::Millis bound_ms;
  };
  constexpr platform::Millis kExchange = transport::hid::kDefaultReplyTimeoutMs;
  constexpr platform::Millis kFakeClockSlack = 1000;
  const Case cases[] = {
      {1000, 1000 + kExchange + kFakeClockSlack},
      {5000, 5000 + kExchange + kFakeClockSlack},
      {0, transport::hid::kUnlimitedCaptureReplyMs + kExchange + kFakeClockSlack},
  };
  for (const Case& c : cases) {
    const int timeout_ms = c.timeout_ms;
    SCOPED_TRACE(timeout_ms);
    Open(false);
    device_->PlaceFinger(Print(3));
    ASSERT_EQ(sensor_->SetTimeout(timeout_ms), 0);
    bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptIn));
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    const platform::Millis started = clock_.NowMs();
    EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 0) << "a part image";
    EXPECT_LE(clock_.NowMs() - started, c.bound_ms);
    bus_->ClearFaults();
    device_->PlaceFinger(Print(5));
    ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1) << "the next capture";
    const std::vector<uint8_t> captured = device_->CapturedImage();
    EXPECT_EQ(std::memcmp(image, captured.data(), captured.size()), 0) << "the new finger";
    sensor_.reset();
    bus_->Unplug(id_);
  }
}

// The same late device with a capture that has no time limit: an abort that
// comes while the image's packets trickle in ends the capture within the one
// packet under way (the stop goes out between packets), and the next capture
// on a sound bus captures.
TEST_F(NetSensor, AbortDuringALateImageFetchReturnsWithinTheExchangeUnderWay) {
  constexpr platform::Millis kExchange = transport::hid::kDefaultReplyTimeoutMs;
  constexpr platform::Millis kFakeClockSlack = 1000;
  Open(false);
  device_->PlaceFinger(Print(3));
  ASSERT_EQ(sensor_->SetTimeout(0), 0);
  bus_->InjectFault(id_, LateReports(platform::hid::usb_hid::kInterruptIn));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  auto capture = std::async(std::launch::async,
                            [&] { return sensor_->CaptureImage(&image, &width, &height); });
  // The block's packets are queued at once; a few taken means the fetch's
  // packet reads are under way.
  auto fetching = [&] {
    const std::vector<sim::type32::SeenRequest> requests = device_->Requests();
    return !requests.empty() && requests.back().object == 6 && requests.back().parameter == 17 &&
           device_->PendingInputReports() + 3 < 304;
  };
  while (!fetching()) std::this_thread::yield();
  const platform::Millis aborted = clock_.NowMs();
  sensor_->AbortCapture();
  EXPECT_LE(clock_.NowMs() - aborted, kExchange + kFakeClockSlack)
      << "the abort waited for the rest of the block";
  EXPECT_FALSE(sensor_->CaptureRunning()) << "the abort returned before the capture ended";
  EXPECT_EQ(capture.get(), 0) << "a part image";
  bus_->ClearFaults();
  device_->PlaceFinger(Print(5));
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1) << "the next capture";
  const std::vector<uint8_t> captured = device_->CapturedImage();
  EXPECT_EQ(std::memcmp(image, captured.data(), captured.size()), 0) << "the new finger";
}

TEST_F(NetSensor, HidStreamingDeliversPreviewsThenCapturesWithTheFinger) {
  Open(false);
  sensor_->SetTimeout(0);
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  uint8_t* image = nullptr;
  int width = 0, height = 0, stop = 0, finger = -1;
  ASSERT_EQ(
      sensor_->GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr), 1);
  EXPECT_GE(image[0], 255 - kNoiseBound) << "blank sensor (white, with the sensor's noise)";
  EXPECT_EQ(finger, 0);
  EXPECT_EQ(stop, 0);
  device_->PlaceFinger(Print(6));
  // The device captures once the finger lies on it (211): that capture is
  // the stream's last frame, with the finger reported.
  ASSERT_EQ(
      sensor_->GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr), 1);
  EXPECT_EQ(finger, 1);
  EXPECT_EQ(stop, 1) << "the scanner's capture ends the stream";
  EXPECT_EQ(image[1], device_->CapturedImage()[1]);

  ASSERT_EQ(sensor_->StartStreaming(), 1);
  device_->LiftFinger();
  EXPECT_EQ(sensor_->StopStreaming(0), 1);
  stop = 0;
  sensor_->GetNextFrame(&image, nullptr, &width, &height, nullptr, nullptr, &stop, nullptr);
  EXPECT_EQ(stop, 1) << "an abort ends the stream";
}

TEST_F(NetSensor, HttpCaptureDecodesTheSnapshot) {
  Open(true);
  ASSERT_TRUE(sensor_->http_available());
  device_->PlaceFinger(Print(8));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(std::memcmp(image, device_->CapturedImage().data(), 320 * 480), 0);

  // Bodies that carry no image give none, also after a good capture.
  for (HttpFault fault :
       {HttpFault::kHtml, HttpFault::kGif, HttpFault::kTruncated, HttpFault::kUnauthorized}) {
    server_->SetSnapshotFault(fault);
    EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 0) << static_cast<int>(fault);
  }
}

// A capture over HTTP judges each snapshot against the one it read before it, each after its own
// trigger: the first is never handed out, the second is when the sensor's noise made it new. It
// asks no preview stream, whatever that does. A frozen image path answers the same snapshot
// again, and the capture hands nothing out.
TEST_F(NetSensor, HttpCaptureHandsOutASnapshotNewSinceTheOneBeforeIt) {
  Open(true);
  ASSERT_TRUE(sensor_->http_available());
  server_->SetPreviewShape(sim::type32::PreviewShape::kRefused);
  device_->PlaceFinger(Print(11));
  uint8_t* image = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sensor_->CaptureImage(&image, &width, &height), 1);
  EXPECT_EQ(std::memcmp(image, device_->CapturedImage().data(), 320 * 480), 0);
  EXPECT_EQ(device_->CapturesTaken(), 2u) << "two captures, each read by its snapshot";
  EXPECT_EQ(server_->SnapshotRequests(), 2);
  EXPECT_EQ(server_->PreviewRequests(), 0) << "a capture asks no preview stream";

  sensor_->SetTimeout(300);
  device_->FreezeSensor(true);
  EXPECT_EQ(sensor_->CaptureImage(&image, &width, &height), 0) << "the frozen path's snapshot";
  EXPECT_GE(server_->SnapshotRequests(), 4);
  device_->FreezeSensor(false);

  EXPECT_EQ(server_->PreviewRequests(), 0);
}

TEST_F(NetSensor, HttpStreamingReadsFramesUntilStopped) {
  Open(true);
  device_->PlaceFinger(Print(5));
  sensor_->SetTimeout(0);
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  uint8_t* image = nullptr;
  int width = 0, height = 0, stop = 0;
  // No frame yet is an answer too (the caller asks again); a slow tree may
  // see a few before the first part arrives.
  int got = 0;
  for (int ask = 0; ask < 100 && got == 0; ++ask) {
    got = sensor_->GetNextFrame(&image, nullptr, &width, &height, nullptr, nullptr, &stop, nullptr);
  }
  ASSERT_EQ(got, 1);
  EXPECT_TRUE(ShowsPrint(image, Print(5))) << "the print, with the sensor's noise";
  EXPECT_EQ(stop, 0);
  int finger = -1;
  for (int ask = 0; ask < 100 && finger != 1; ++ask) {
    (void)sensor_->GetNextFrame(&image, nullptr, &width, &height, &finger, nullptr, &stop, nullptr);
  }
  EXPECT_EQ(finger, 1) << "the device tells the finger";
  EXPECT_EQ(sensor_->StopStreaming(0), 1);
  sensor_->GetNextFrame(&image, nullptr, &width, &height, nullptr, nullptr, &stop, nullptr);
  EXPECT_EQ(stop, 1);

  // Preview start opens the two preview streams.
  EXPECT_EQ(sensor_->StartPreview(), 1);
  EXPECT_EQ(server_->StreamsOpened(), 3);
}

TEST_F(NetSensor, AbortFromAnotherThreadEndsHttpStreaming) {
  Open(true);
  device_->PlaceFinger(Print(3));
  sensor_->SetTimeout(0);
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  std::atomic<int> frames{0};
  auto worker = std::async(std::launch::async, [&] {
    // The scanner API's streaming loop: ask until the stop flag comes.
    for (int ask = 0; ask < 10000; ++ask) {
      uint8_t* image = nullptr;
      int width = 0, height = 0, stop = 0;
      frames +=
          sensor_->GetNextFrame(&image, nullptr, &width, &height, nullptr, nullptr, &stop, nullptr);
      if (stop) return true;
    }
    return false;
  });
  while (frames.load() == 0) std::this_thread::yield();
  sensor_->AbortCapture();
  EXPECT_TRUE(worker.get());
  sensor_->ReleaseStreamBuffers();
}

TEST_F(NetSensor, RefusedStreamFallsBackToHid) {
  Open(true);
  server_->Stop();
  ASSERT_EQ(sensor_->StartStreaming(), 1);
  EXPECT_FALSE(sensor_->http_available());
}

}  // namespace
}  // namespace sensor::type32
