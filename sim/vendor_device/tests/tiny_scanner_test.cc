// The walkthrough's scanner end to end: a generated print, the device on the
// simulated bus, and the kit's transport reading it as a model would.
#include "sim/vendor_device/examples/tiny_scanner.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/fingerprint/fingerprint_generator.h"
#include "sim/vendor_device/frame_trailer.h"
#include "transport/dk_usmart_usb.h"
#include "transport/scanner_ids.h"

namespace sim::vendor_device::examples {
namespace {

using Bytes = std::vector<uint8_t>;

// The fixed seed 42 gives the same print on every run, which the spread limits below rely on. The
// checks are EXPECT because a failed ASSERT returns without a value, which a function returning a
// print cannot do.
sim::fingerprint::Impression GeneratedPrint() {
  sim::fingerprint::GeneratorSettings settings;
  settings.width = TinyScanner::kImageWidth;
  settings.height = TinyScanner::kImageHeight;
  auto generator = sim::fingerprint::FingerprintGenerator::Create(settings);
  EXPECT_TRUE(generator.ok());
  const auto master = generator.value().Master(42, std::nullopt);
  sim::fingerprint::ImpressionParams params;  // clean, centred, full contact
  auto print = generator.value().Impress(master, params, 42);
  EXPECT_TRUE(print.ok());
  return std::move(print).value();
}

// Spread of the pixels of the finished image (the raw frame's centre).
double ImageSpread(const Bytes& frame) {
  // Standard deviation, as the root of the mean square less the squared mean. Pixels half 0 and
  // half 200 give 20000 - 100 * 100 = 10000, so 100; a flat area gives 0.
  double sum = 0, sq = 0;
  int n = 0;
  for (int y = 16; y < 16 + TinyScanner::kImageHeight; ++y)
    for (int x = 28; x < 28 + TinyScanner::kImageWidth; ++x) {
      const double v = frame[static_cast<size_t>(y) * TinyScanner::kRawWidth + x];
      sum += v, sq += v * v, ++n;
    }
  const double mean = sum / n;
  return std::sqrt(sq / n - mean * mean);
}

class TinyScannerTest : public ::testing::Test {
 protected:
  static constexpr int kFrameBytes = TinyScanner::kRawWidth * TinyScanner::kRawHeight;

  void SetUp() override {
    // A static local is built on the first SetUp and shared by the later ones, so the print is
    // generated once; const keeps one test from changing it for the next.
    static const sim::fingerprint::Impression print = GeneratedPrint();
    TinyScanner::Options options;
    options.vendor_id = transport::kScannerVendorId;
    // Seven frames: 0 and 1 empty, 2 pressed to full contact at once, 3 to 5 held, 6 lifted to no
    // contact. The frame numbers in the tests below rest on this.
    options.script = PresenceScript().Empty(2).Press(1).Hold(3).Lift(1);
    device_ = std::make_shared<TinyScanner>(print, options, clock_);
    bus_->Plug(device_);
    ASSERT_EQ(usb_.Open(0, device_->Descriptor().product_id), 1);
  }

  // One frame as a camera-module transport reads it: trigger, pixels, trailer.
  bool ReadFrame(Bytes& pixels, FrameTrailer& trailer) {
    const uint8_t full = 0;
    if (usb_.ControlWrite(0xC6, &full, 1) != 1) return false;
    // Cleared so that a caller's earlier frame cannot pass for this one. The frozen test depends
    // on it, as equal pixels are what it expects.
    pixels.assign(kFrameBytes, 0);
    std::array<uint8_t, FrameTrailer::kSize> t{};
    // Pixels and trailer arrive on the same pipe, so they must be read in this order and at their
    // full sizes.
    if (usb_.BulkRead1(pixels.data(), kFrameBytes, 1000) != 1) return false;
    if (usb_.BulkRead1(t.data(), FrameTrailer::kSize, 1000) != 1) return false;
    trailer = FrameTrailer::Decode(t);
    return true;
  }

  // Members are built from top to bottom: bus_ takes clock_ and usb_ takes bus_, so this order
  // must stay.
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<TinyScanner> device_;
  transport::CDkUSmartUSB usb_{nullptr, 1, platform::usb::DeviceManager::Create(bus_)};
};

TEST_F(TinyScannerTest, IdentityAndEepromThroughTheTransport) {
  uint8_t id[32] = {};
  ASSERT_EQ(usb_.ControlRead(0xC9, id, 32), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(id), "TS-0001");
  EXPECT_STREQ(reinterpret_cast<const char*>(id + 16), "TINY1");
  uint8_t info[2] = {};
  ASSERT_EQ(usb_.ControlRead(0xC7, info, 2), 1);
  EXPECT_EQ(info[0], 0x01);

  // Calibration: bytes 0, 1 = 17, 5; bytes 8, 9 = 0x00E6.
  const uint8_t at0[] = {0xAE, 0x00, 0x00, 10};
  uint8_t cal[10] = {};
  ASSERT_EQ(usb_.ControlWrite(0xD8, at0, 4), 1);
  ASSERT_EQ(usb_.ControlRead(0xD9, cal, 10), 1);
  EXPECT_EQ(Bytes(cal, cal + 10), (Bytes{17, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xE6}));
  // A write at a 13-bit address, read back.
  const uint8_t write[] = {0xAE, 0x1F, 0xF0, 2, 0xC0, 0xDE};
  // Four bytes only set the address and count for the next 0xD9 read; bytes after them are stored.
  // Address 0x1FF0 has its top bit, bit 12, set, so a device that kept fewer address bits would
  // not really be tested by a lower one.
  ASSERT_EQ(usb_.ControlWrite(0xD8, write, 6), 1);
  const uint8_t at[] = {0xAE, 0x1F, 0xF0, 2};
  ASSERT_EQ(usb_.ControlWrite(0xD8, at, 4), 1);
  ASSERT_EQ(usb_.ControlRead(0xD9, cal, 2), 1);
  EXPECT_EQ(cal[0], 0xC0);
  EXPECT_EQ(cal[1], 0xDE);
}

TEST_F(TinyScannerTest, RefusedRequestsFailAtTheTransport) {
  uint8_t b[33] = {};
  EXPECT_EQ(usb_.ControlRead(0xC2, b, 1), 0) << "a write request sent as a read";
  EXPECT_EQ(usb_.ControlRead(0xC9, b, 16), 0) << "ID block needs its 32 bytes";
  EXPECT_EQ(usb_.ControlRead(0xD9, b, 33), 0) << "more than a page";
  const uint8_t bad[] = {0xA0, 0, 0, 1};
  EXPECT_EQ(usb_.ControlWrite(0xD8, bad, 4), 0) << "another I2C device";
  // Four calls fail but three are counted. The last one has the same setup as an accepted 0xD8
  // write and differs only in its first data byte, so it passes the setup check and fails later.
  EXPECT_EQ(device_->refused_requests(), 3u);
}

TEST_F(TinyScannerTest, FramesCarryTheScriptAndTheTrailer) {
  const uint8_t on = 1;
  ASSERT_EQ(usb_.ControlWrite(0xC2, &on, 1), 1);
  struct Expect {
    bool finger;
  } expect[] = {{false}, {false}, {true}, {true}, {true}, {true}, {false}};
  Bytes pixels;
  FrameTrailer trailer;
  for (uint32_t i = 0; i < std::size(expect); ++i) {
    ASSERT_TRUE(ReadFrame(pixels, trailer)) << i;
    // Counting starts at 0 with the first triggered frame; switching the sensor on uses up no
    // number.
    EXPECT_EQ(trailer.counter, i);
    EXPECT_EQ(trailer.name, "HV7131");
    EXPECT_EQ(trailer.status, 0);
    // A print shows as ridges: a wide spread of gray; an empty platen is flat.
    EXPECT_EQ(ImageSpread(pixels) > 20, expect[i].finger)
        << "frame " << i << " spread " << ImageSpread(pixels);
  }
  EXPECT_EQ(device_->frames_taken(), std::size(expect));
}

TEST_F(TinyScannerTest, AFrozenSensorSendsTheLastImageUntilItThaws) {
  const uint8_t on = 1;
  ASSERT_EQ(usb_.ControlWrite(0xC2, &on, 1), 1);
  Bytes pixels;
  FrameTrailer trailer;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(ReadFrame(pixels, trailer)) << i;
  ASSERT_GT(ImageSpread(pixels), 20) << "the finger rests on the fourth frame";
  const Bytes finger = pixels;
  const uint32_t counter = trailer.counter;

  device_->FreezeSensor(true);
  EXPECT_TRUE(device_->sensor_frozen());
  // The finger lifts (frame 6 on), yet every frame is the last one, byte for byte, trailer too.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ReadFrame(pixels, trailer)) << i;
    EXPECT_EQ(pixels, finger) << "frozen frame " << i;
    EXPECT_EQ(trailer.counter, counter) << "frozen frame " << i;
  }
  device_->FreezeSensor(false);
  ASSERT_TRUE(ReadFrame(pixels, trailer));
  EXPECT_LT(ImageSpread(pixels), 20) << "thawed: the empty platen again";
  // 4 frames before the freeze, 5 during it and 1 after make 10. The thawed frame is therefore
  // number 9, past the end of the script.
  EXPECT_EQ(device_->frames_taken(), 10u) << "the device kept producing frames while frozen";
}

TEST_F(TinyScannerTest, ExposureRegistersSetTheBrightness) {
  const uint8_t on = 1;
  ASSERT_EQ(usb_.ControlWrite(0xC2, &on, 1), 1);
  Bytes pixels;
  FrameTrailer trailer;
  // This frame and the next one are numbers 0 and 1, both empty in the script, so no finger alters
  // the mean between them.
  ASSERT_TRUE(ReadFrame(pixels, trailer));
  const double bright = std::accumulate(pixels.begin(), pixels.end(), 0.0) / pixels.size();
  // Half the reference exposure: 100000 = 0x0186A0.
  const uint8_t regs[][2] = {{0x25, 0x01}, {0x26, 0x86}, {0x27, 0xA0}};
  // High, middle and low byte, one register each: 0x01 * 65536 + 0x86 * 256 + 0xA0 = 65536 + 34304
  // + 160 = 100000.
  for (const auto& r : regs) ASSERT_EQ(usb_.ControlWrite(0xC3, r, 2), 1);
  EXPECT_EQ(device_->exposure(), 100000u);
  ASSERT_TRUE(ReadFrame(pixels, trailer));
  const double dim = std::accumulate(pixels.begin(), pixels.end(), 0.0) / pixels.size();
  // The margin is a tenth of the expected value: a bright mean of 200 accepts 90 to 110.
  EXPECT_NEAR(dim, bright / 2, bright * 0.05);
}

TEST_F(TinyScannerTest, SensorOffAndInjectedStatusReachTheTrailer) {
  Bytes pixels;
  FrameTrailer trailer;
  // A sensor that is off does not stall the transfer: pixels and trailer still arrive, and the
  // trailer's status carries the error.
  ASSERT_TRUE(ReadFrame(pixels, trailer));
  EXPECT_EQ(trailer.status, FrameTrailer::kSensorError) << "sensor not switched on";
  const uint8_t on = 1;
  ASSERT_EQ(usb_.ControlWrite(0xC2, &on, 1), 1);
  // Set after the sensor is on, so the status read back comes from the injected value and not from
  // the sensor being off.
  device_->SetTrailerStatus(FrameTrailer::kFrameError);
  ASSERT_TRUE(ReadFrame(pixels, trailer));
  EXPECT_EQ(trailer.status, FrameTrailer::kFrameError);
}

}  // namespace
}  // namespace sim::vendor_device::examples
