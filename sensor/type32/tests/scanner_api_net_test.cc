// The scanner API's own probing finds a network scanner on the process's
// bus, creates this model for it and captures over HID; captures and streams
// through the API keep the API's timeout and report the finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/core/qvs_api.h"
#include "scanner_api/core/sensor_factory.h"
#include "scanner_api/testing/test_scanner_bus.h"
#include "sensor/type32/velmora_net_sensor.h"
#include "sim/type32/net_scanner_device.h"
#include "sim/type32/net_scanner_http_server.h"

namespace sensor::type32 {
namespace {

// Any print serves: these tests are about probing and the capture path
// (`finger` tells two fingers apart).
sim::fingerprint::GrayImage Pattern(int finger = 0) {
  sim::fingerprint::GrayImage image(320, 480);
  for (size_t i = 0; i < image.cells().size(); ++i) {
    image.cells()[i] = static_cast<uint8_t>((i / 320 * 3 + i % 320 + finger * 37) % 200 + 20);
  }
  return image;
}

TEST(NetScannerThroughTheScannerApi, ProbedAndCaptured) {
  auto bus = std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  platform::usb::ScopedProcessUsbHost host(bus);
  scanner_api::testing::ScopedProbeSources sources{scanner_api::ProbeSources{
      scanner_api::BuiltInSensorFactory(), scanner_api::SystemDeviceCounts()}};
  auto device = std::make_shared<sim::type32::NetScannerDevice>();
  bus->Plug(device);
  // Counted, never opened.
  sim::type32::NetScannerConfig alt;
  alt.product_id = sim::type32::kProductIdAlt;
  bus->Plug(std::make_shared<sim::type32::NetScannerDevice>(alt));
  device->PlaceFinger(Pattern());

  ASSERT_EQ(QVS_Init(), QVS_OK);
  int count = 0;
  ASSERT_EQ(QVS_GetScannerNumber(&count), QVS_OK);
  ASSERT_EQ(count, 1) << "the factory makes the network model for 0x0420 only";
  void* handle = nullptr;
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle), QVS_OK);
  EXPECT_EQ(QVS_CaptureSingleImage(handle), QVS_OK);
  EXPECT_EQ(QVS_Uninit(), QVS_OK);
}

// The API and the model on one fake clock: every wait and every frame's
// pacing is measured on it.
class NetScannerOnFakeTime : public ::testing::Test {
 protected:
  void SetUp() override {
    scanner_api::SensorFactoryTable factory = scanner_api::BuiltInSensorFactory();
    for (scanner_api::SensorFactoryRow& row : factory) {
      if (row.kind != 32) continue;
      row.create = [this](int index, scanner_api::HotPlugWindow) {
        return std::make_unique<CVelmoraNetSensor>(index,
                                                   NetSensorOptions{nullptr, &clock_, http_port_});
      };
    }
    sources_ = std::make_unique<scanner_api::testing::ScopedProbeSources>(
        scanner_api::ProbeSources{factory, scanner_api::SystemDeviceCounts()}, clock_);
    bus_->Plug(device_);
    ASSERT_EQ(QVS_Init(), QVS_OK);
    ASSERT_EQ(QVS_GetScannerHandle(0, &handle_), QVS_OK);
  }
  void TearDown() override {
    QVS_Uninit();
    sources_.reset();
  }

  struct Frames {
    std::mutex mutex;
    std::vector<platform::Millis> at;
    std::vector<int> finger;
    platform::FakeClock* clock = nullptr;
    size_t wanted = 0;
    std::atomic<bool> done{false};
  };
  static int OnFrame(void*, int finger_on, unsigned char*, int, int, int, void* user) {
    auto* frames = static_cast<Frames*>(user);
    std::lock_guard lock(frames->mutex);
    frames->at.push_back(frames->clock->NowMs());
    frames->finger.push_back(finger_on);
    if (frames->at.size() < frames->wanted) return 1;
    frames->done = true;
    return 0;
  }
  // A single capture through the API: the image buffer's pixels (empty when it failed).
  std::vector<uint8_t> CaptureThroughTheApi() {
    int width = 0, height = 0, resolution = 0;
    if (QVS_CaptureSingleImage(handle_) != QVS_OK ||
        QVS_GetCaptureImageBufferInfo(handle_, &width, &height, &resolution) != QVS_OK) {
      return {};
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    if (QVS_GetCaptureImageBuffer(handle_, pixels.data()) != QVS_OK) return {};
    return pixels;
  }
  // Streams until `wanted` frames came; their times and finger flags.
  void Stream(Frames& frames, size_t wanted) {
    frames.clock = &clock_;
    frames.wanted = wanted;
    ASSERT_EQ(QVS_StartCapturing(handle_, &OnFrame, &frames), QVS_OK);
    // Until the callback has its frames or the stream ended by itself.
    int capturing = 1;
    while (!frames.done.load() && capturing != 0) {
      ASSERT_EQ(QVS_IsCapturing(handle_, &capturing), QVS_OK);
      std::this_thread::yield();
    }
    while (capturing != 0) ASSERT_EQ(QVS_IsCapturing(handle_, &capturing), QVS_OK);
  }

  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  platform::usb::ScopedProcessUsbHost host_{bus_};
  std::shared_ptr<sim::type32::NetScannerDevice> device_ =
      std::make_shared<sim::type32::NetScannerDevice>();
  std::unique_ptr<scanner_api::testing::ScopedProbeSources> sources_;
  void* handle_ = nullptr;
  // Where the models the API creates look for the scanner's images over HTTP (nothing listens
  // at 1; a scanner without an address never looks).
  uint16_t http_port_ = 1;
};

// The scanner reports 127.0.0.1, and its images are served there: the API's models capture and
// stream over HTTP.
class NetScannerOverHttpOnFakeTime : public NetScannerOnFakeTime {
 protected:
  void SetUp() override {
    device_ = std::make_shared<sim::type32::NetScannerDevice>(
        sim::type32::NetScannerConfig{.ip = {127, 0, 0, 1}});
    server_ = std::make_unique<sim::type32::NetScannerHttpServer>(device_);
    const int port = server_->Start();
    ASSERT_GT(port, 0);
    http_port_ = static_cast<uint16_t>(port);
    NetScannerOnFakeTime::SetUp();
  }
  void TearDown() override {
    NetScannerOnFakeTime::TearDown();
    server_->Stop();
  }

  std::unique_ptr<sim::type32::NetScannerHttpServer> server_;
};

// The capture waits as long as parameter 201 says: shorter than the link's
// reply timeout (5 s) and longer too, up to the longest wait the link allows
// (which 0, no limit of the caller's, also gives).
TEST_F(NetScannerOnFakeTime, CaptureEndsAtTheTimeoutParameter) {
  struct Case {
    int timeout_ms;
    platform::Millis at_least, below;
  };
  constexpr platform::Millis kLongest = transport::hid::kUnlimitedCaptureReplyMs;
  for (const Case& c :
       {Case{3000, 3000, 5000}, Case{8000, 8000, 10000}, Case{60000, kLongest, kLongest + 2000},
        Case{0, kLongest, kLongest + 2000}}) {
    SCOPED_TRACE(c.timeout_ms);
    int timeout = c.timeout_ms;
    ASSERT_EQ(QVS_SetParameter(handle_, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
    const platform::Millis started = clock_.NowMs();
    EXPECT_NE(QVS_CaptureSingleImage(handle_), QVS_OK) << "no finger";
    const platform::Millis took = clock_.NowMs() - started;
    EXPECT_GE(took, c.at_least);
    // Room for a loaded machine; the reply timeout alone would give 10 s.
    EXPECT_LT(took, c.below);
  }
  // The scanner captures again once a finger is there.
  device_->PlaceFinger(Pattern());
  EXPECT_EQ(QVS_CaptureSingleImage(handle_), QVS_OK);
}

TEST_F(NetScannerOnFakeTime, StreamIsPacedWhileTheSensorIsEmpty) {
  // No capture timeout: the stream ends only when the callback says so.
  int timeout = 0;
  ASSERT_EQ(QVS_SetParameter(handle_, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  device_->LiftFinger();
  Frames frames;
  constexpr size_t kWanted = 30;
  Stream(frames, kWanted);
  std::lock_guard lock(frames.mutex);
  ASSERT_EQ(frames.at.size(), kWanted) << "the stream goes on while the callback wants it";
  for (int finger : frames.finger) EXPECT_EQ(finger, 0);
  // Paced like the other models (80-90 frames a second): never faster
  // than 100 a second on the model's clock.
  const platform::Millis span = frames.at.back() - frames.at.front();
  EXPECT_GE(span, (kWanted - 1) * 10) << "frames must not flood";
}

// Over HID the scanner captures by itself once a finger lies on it (preview
// status 211); that capture is the stream's last frame, the finger reported,
// whether the finger was there at the start or came later.
TEST_F(NetScannerOnFakeTime, StreamEndsWithTheScannersCapture) {
  int timeout = 0;
  ASSERT_EQ(QVS_SetParameter(handle_, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  for (const bool finger_at_start : {true, false}) {
    SCOPED_TRACE(finger_at_start ? "finger at the start" : "finger after a few frames");
    if (finger_at_start)
      device_->PlaceFinger(Pattern());
    else
      device_->LiftFinger();
    Frames frames;
    frames.clock = &clock_;
    frames.wanted = 1000;
    ASSERT_EQ(QVS_StartCapturing(handle_, &OnFrame, &frames), QVS_OK);
    if (!finger_at_start) {
      for (bool some = false; !some; std::this_thread::yield()) {
        std::lock_guard lock(frames.mutex);
        some = frames.at.size() >= 3;
      }
      device_->PlaceFinger(Pattern());
    }
    int capturing = 1;
    while (capturing != 0) ASSERT_EQ(QVS_IsCapturing(handle_, &capturing), QVS_OK);
    std::lock_guard lock(frames.mutex);
    ASSERT_FALSE(frames.finger.empty());
    ASSERT_LT(frames.at.size(), frames.wanted) << "the stream ended by itself";
    EXPECT_EQ(frames.finger.back(), 1) << "the last frame is the capture";
    for (size_t i = 0; i + 1 < frames.finger.size(); ++i) EXPECT_EQ(frames.finger[i], 0) << i;
  }
}

// A stream used as a capture on a sensor frozen on finger B's image, finger C
// on its working finger detector: over HID the device captures B's image
// again at every look. No frame reaches the callback as a finger, B's image
// is not left in the image buffer, and the stream ends at its timeout.
TEST_F(NetScannerOnFakeTime, AStreamOnAFrozenSensorHandsOutNoFingerAndEndsAtItsTimeout) {
  constexpr int kTimeoutMs = 1000;
  device_->PlaceFinger(Pattern());
  const std::vector<uint8_t> finger_b = CaptureThroughTheApi();
  ASSERT_FALSE(finger_b.empty()) << "finger B was not captured";

  device_->FreezeSensor(true);
  device_->PlaceFinger(Pattern(1));
  ASSERT_EQ(QVS_ClearCaptureImageBuffer(handle_), QVS_OK);
  int timeout = kTimeoutMs;
  ASSERT_EQ(QVS_SetParameter(handle_, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  Frames frames;
  constexpr size_t kWanted = 1000;
  const platform::Millis started = clock_.NowMs();
  Stream(frames, kWanted);
  const platform::Millis took = clock_.NowMs() - started;
  {
    std::lock_guard lock(frames.mutex);
    ASSERT_LT(frames.at.size(), kWanted) << "the stream ended by itself";
    for (size_t i = 0; i < frames.finger.size(); ++i) EXPECT_EQ(frames.finger[i], 0) << i;
  }
  EXPECT_GE(took, static_cast<platform::Millis>(kTimeoutMs))
      << "the stream ended before its timeout";
  std::vector<uint8_t> buffer(finger_b.size());
  ASSERT_EQ(QVS_GetCaptureImageBuffer(handle_, buffer.data()), QVS_OK);
  EXPECT_TRUE(buffer != finger_b) << "finger B's image left in the image buffer";
}

// A new session on a sensor that froze after capturing finger B: finger C
// lies on its working finger detector, and the application streams until
// the first frame flagged as a finger, which it takes as C's print. Over
// HTTP the scanner streams B's capture: it is no frame, the stream runs to
// its timeout, and B's print is not left in the image buffer.
TEST_F(NetScannerOverHttpOnFakeTime, ANewSessionsStreamNeverFlagsTheLastCaptureOfAFrozenSensor) {
  constexpr int kTimeoutMs = 1000;
  device_->PlaceFinger(Pattern());
  const std::vector<uint8_t> finger_b = CaptureThroughTheApi();
  ASSERT_FALSE(finger_b.empty()) << "finger B was not captured";
  ASSERT_EQ(finger_b, device_->CapturedImage()) << "captured over HTTP";
  ASSERT_EQ(QVS_Uninit(), QVS_OK);

  device_->FreezeSensor(true);
  device_->PlaceFinger(Pattern(1));
  ASSERT_EQ(QVS_Init(), QVS_OK);
  ASSERT_EQ(QVS_GetScannerHandle(0, &handle_), QVS_OK);
  int timeout = kTimeoutMs;
  ASSERT_EQ(QVS_SetParameter(handle_, QVS_PARAM_TIMEOUT, &timeout), QVS_OK);
  // Streams until the first frame flagged as a finger, as an application taking a print does.
  struct Seen {
    std::mutex mutex;
    const std::vector<uint8_t>* finger_b = nullptr;
    int frames = 0, flagged = 0, shown_b = 0;
  } seen;
  seen.finger_b = &finger_b;
  const auto until_finger = [](void*, int finger_on, unsigned char* image, int width, int height,
                               int, void* user) {
    auto* seen = static_cast<Seen*>(user);
    std::lock_guard lock(seen->mutex);
    ++seen->frames;
    if (finger_on != 0) ++seen->flagged;
    if (static_cast<size_t>(width) * height == seen->finger_b->size() &&
        std::equal(seen->finger_b->begin(), seen->finger_b->end(), image)) {
      ++seen->shown_b;
    }
    return finger_on != 0 ? 0 : 1;
  };
  const platform::Millis started = clock_.NowMs();
  ASSERT_EQ(QVS_StartCapturing(handle_, until_finger, &seen), QVS_OK);
  int capturing = 1;
  while (capturing != 0) ASSERT_EQ(QVS_IsCapturing(handle_, &capturing), QVS_OK);
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.flagged, 0) << "finger C taken from the frozen sensor, of " << seen.frames;
    EXPECT_EQ(seen.shown_b, 0) << "finger B's print streamed to the application";
  }
  EXPECT_GE(clock_.NowMs() - started, static_cast<platform::Millis>(kTimeoutMs))
      << "the stream ended before its timeout";
  std::vector<uint8_t> buffer(finger_b.size());
  ASSERT_EQ(QVS_GetCaptureImageBuffer(handle_, buffer.data()), QVS_OK);
  EXPECT_TRUE(buffer != finger_b) << "finger B's print left in the image buffer";
}

}  // namespace
}  // namespace sensor::type32
