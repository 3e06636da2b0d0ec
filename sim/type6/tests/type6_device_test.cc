// The virtual type-6 scanner request by request through the simulated bus (with the transport
// the model holds): its memory, identity, window and frame modes, the negative frames and their
// exposure response, the fake rendering, the request log and faults.
#include "sim/type6/type6_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/usb/device_manager.h"
#include "platform/usb/fault_rule.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "transport/dk_usmart_usb.h"

namespace sim::type6 {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::vendor_device::PresenceScript;

// Frames carry one byte per pixel, so these are pixel counts too.
constexpr size_t kFullBytes = size_t{kRawWidth} * kRawHeight;
constexpr size_t kWindowBytes = size_t{kWindowWidth} * kWindowHeight;

// Built once on first use and shared by the tests; each device gets its own copy, because its
// constructor takes the print by value.
const sim::fingerprint::Impression& Print() {
  static const auto print = sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, 9);
  return *print;
}

// Five triples, each a big-endian 16-bit value and one more byte, 15 bytes in all. Only the first
// two values vary: 460 is sent as 0x01, 0xCC, 0.
Bytes SettingsPayload(uint16_t reference, uint16_t working) {
  Bytes b;
  for (const auto& [v, g] :
       {std::pair<uint16_t, uint8_t>{reference, 0}, {working, 0}, {1024, 32}, {1024, 8}, {1023, 0}})
    b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), g});
  return b;
}

// Mean of the frame over a rectangle.
double Mean(const Bytes& f, int left, int top, int right, int bottom) {
  double sum = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) sum += f[static_cast<size_t>(y) * kRawWidth + x];
  // Both edges are inclusive, hence the + 1: 300 to 340 by 220 to 260 covers 41 x 41 pixels.
  return sum / ((right - left + 1) * (bottom - top + 1));
}

// Plugs one scanner into a simulated bus and drives it through the host transport, while device_
// gives the tests a direct view of the state behind the replies.
class Type6DeviceTest : public ::testing::Test {
 protected:
  // May be called again within a test to swap in a scanner with other options. The old host goes
  // first, then its device is unplugged, so the new host finds only the new scanner.
  void Start(Type6Options options = Type6DefaultOptions()) {
    if (device_) {
      host_.reset();
      bus_->Unplug(id_);
    }
    device_ = std::make_shared<Type6Device>(Print(), std::move(options), platform::SystemClock());
    id_ = bus_->Plug(device_);
    host_ = std::make_unique<transport::CDkUSmartUSB>(nullptr, 1,
                                                      platform::usb::DeviceManager::Create(bus_));
    ASSERT_EQ(host_->Open(0, kProductId), 1);
  }
  // Returns the transport's result: 1 when the device accepts the request, 0 when it refuses it.
  int Write(uint8_t request, Bytes data) {
    return host_->ControlWrite(request, data.data(), static_cast<int>(data.size()));
  }
  // The device remembers the address from 0xDE and answers 0xDF from there, so the two requests
  // must stay in this order.
  uint8_t Memory(uint8_t address) {
    uint8_t b = 0;
    EXPECT_EQ(Write(0xDE, {address}), 1);
    EXPECT_EQ(host_->ControlRead(0xDF, &b, 1), 1);
    return b;
  }
  // One frame after header `request`, of `bytes`; empty when the read fails.
  Bytes Frame(uint8_t request, size_t bytes) {
    uint8_t header[6];
    if (host_->ControlRead(request, header, 6) != 1) return {};
    Bytes frame(bytes);
    if (host_->BulkRead1(frame.data(), static_cast<int>(bytes), 300) != 1) return {};
    // The frame is acknowledged only after its pixels have arrived; a failed header or bulk read
    // returns before this.
    EXPECT_EQ(Write(0xEF, {0}), 1);
    return frame;
  }
  // Needs the window switched off with 0xEA {0} first, since a scanner with the default options
  // starts cropped.
  Bytes FullFrame(uint8_t request = 0xE1) { return Frame(request, kFullBytes); }

  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(platform::SystemClock());
  std::shared_ptr<Type6Device> device_;
  platform::usb::DeviceId id_{};
  std::unique_ptr<transport::CDkUSmartUSB> host_;
};

TEST_F(Type6DeviceTest, MemorySetsAndIdentity) {
  // Multi-byte values are stored high byte first: scale x 312 is 1, 56 and scale y 308 is 1, 52.
  // Address 174 lies just past the memory, so it reads 0xFF even when the memory is zeroed.
  const struct {
    const char* name;
    Type6Memory memory;
    std::vector<std::pair<uint8_t, uint8_t>> bytes;
  } cases[] = {
      {"calibrated",
       Type6Memory::Calibrated(),
       {{96, 0}, {97, 230}, {112, 118}, {113, 108}, {160, 1}, {161, 56}, {162, 1}, {163, 52}}},
      {"zeroed", Type6Memory::Zeroed(), {{96, 0}, {112, 0}, {160, 0}, {173, 0}, {174, 0xFF}}},
      {"erased", Type6Memory::Erased(), {{96, 0xFF}, {97, 0xFF}, {112, 0xFF}, {255, 0xFF}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Type6Options options = Type6DefaultOptions();
    options.memory = c.memory;
    Start(options);
    for (const auto& [address, value] : c.bytes) EXPECT_EQ(Memory(address), value) << int{address};
  }
  // With window_e non-zero the origin is e + c - 128, here 130 + 118 - 128 = 120; with e and f
  // both zero it would be c - 118 = 0.
  EXPECT_EQ(Type6Memory::Calibrated(230, 118, 108, 130, 0).WindowX(), 120);
  // Erased scale x bytes read 0xFFFF, which selects the default for scale y as well.
  EXPECT_EQ(Type6Memory::Erased().ScaleY(), 308);

  uint8_t id[32] = {};
  ASSERT_EQ(host_->ControlRead(0xDB, id, 32), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(id), kIdAfterChange);
  uint8_t speed = 0;
  EXPECT_EQ(host_->ControlRead(0xD0, &speed, 1), 1);
}

TEST_F(Type6DeviceTest, WindowAndFullFrames) {
  Start();
  EXPECT_TRUE(device_->State6().cropped) << "the window after power-up";
  EXPECT_EQ(Frame(0xE1, kWindowBytes).size(), kWindowBytes);
  EXPECT_EQ(Write(0xEB, {64, 40}), 1);
  EXPECT_EQ(device_->State6().window_left, 64);
  // Both offsets are checked before either is stored, so these refusals leave the window at 64, 40
  // for the frame below.
  EXPECT_EQ(Write(0xEB, {65, 0}), 0) << "past the sensor's right edge";
  EXPECT_EQ(Write(0xEB, {0, 41}), 0);
  // A constant non-zero level tells sensor pixels from the zeros that fill the window below the
  // sensor.
  device_->SetStuckSensor(90);
  const Bytes low = Frame(0xE1, kWindowBytes);
  ASSERT_EQ(low.size(), kWindowBytes);
  // At top 40 the window reaches 8 rows past the sensor, so the last sensor pixel sits just before
  // the final 8 window rows.
  EXPECT_EQ(low[kWindowBytes - 8 * kWindowWidth - 1], 90) << "the last sensor row";
  EXPECT_EQ(low[kWindowBytes - 8 * kWindowWidth], 0) << "below the sensor";
  device_->SetStuckSensor(std::nullopt);
  EXPECT_EQ(Write(0xEA, {2}), 0);
  EXPECT_EQ(Write(0xEA, {0}), 1);
  EXPECT_EQ(FullFrame().size(), kFullBytes);
  // The window is the full frame's pixels from its offset (a stuck sensor shows the same level
  // in both, so only the size differs).
  device_->SetStuckSensor(90);
  EXPECT_EQ(FullFrame(), Bytes(kFullBytes, 90));
  // At top 16 the window ends 16 rows above the sensor's last row, so no zero fill appears and
  // every byte is 90.
  ASSERT_EQ(Write(0xEB, {22, 16}), 1);
  EXPECT_EQ(Write(0xEA, {1}), 1);
  EXPECT_EQ(Frame(0xE1, kWindowBytes), Bytes(kWindowBytes, 90));
  EXPECT_EQ(Write(0xC3, {1}), 1);
  EXPECT_EQ(device_->State6().stream_mode, 1);
  EXPECT_EQ(Write(0xC3, {2}), 0);
}

TEST_F(Type6DeviceTest, NegativeFramesFollowTheExposure) {
  Type6Options options = Type6DefaultOptions();
  options.config.script = sim::frame_pair::EmptyScript();
  Start(options);
  // Mean indexes with the full row width, so the window must be off before any frame is measured.
  ASSERT_EQ(Write(0xEA, {0}), 1);
  ASSERT_EQ(Write(0xC0, SettingsPayload(230, 460)), 1);
  const Bytes empty = FullFrame();
  ASSERT_EQ(empty.size(), kFullBytes);
  // A dark platen with a smooth gradient of more than 5 levels, brighter towards the border.
  const double centre = Mean(empty, 300, 220, 340, 260);
  EXPECT_LT(centre, 60);
  double lowest = 255, highest = 0;
  // Samples 10 x 14 patches of 9 x 9 pixels; averaging keeps a single odd pixel from setting
  // either extreme.
  for (int y = 40; y < 440; y += 40)
    for (int x = 40; x < 600; x += 40) {
      const double m = Mean(empty, x - 4, y - 4, x + 4, y + 4);
      lowest = std::min(lowest, m);
      highest = std::max(highest, m);
    }
  EXPECT_GT(highest - lowest, 5);
  const Bytes a = Frame(0xE2, kFullBytes);
  // 460 is twice 230, but the scene varies brightness by a few percent per frame, so the bound is
  // 1.6 rather than 2. The 0.7 for half the exposure leaves similar room.
  EXPECT_GT(Mean(a, 300, 220, 340, 260), 1.6 * centre) << "frame A at twice the reference";
  ASSERT_EQ(Write(0xC0, SettingsPayload(115, 460)), 1);
  EXPECT_LT(Mean(FullFrame(), 300, 220, 340, 260), 0.7 * centre) << "frame N at half";
  // Restores the first reference, so the finger frame is compared with centre at equal exposure.
  ASSERT_EQ(Write(0xC0, SettingsPayload(230, 460)), 1);

  // The finger is bright on the detection band.
  device_->SetScript(PresenceScript().Hold(100));
  const Bytes finger = FullFrame();
  // The rectangle is the same band that MakeType6Scene sets.
  EXPECT_GT(Mean(finger, 116, 200, 523, 279), centre + 40);
  // The fake is captured paler: less contrast between its ridges and valleys.
  const auto band_spread = [](const Bytes& f) {
    std::vector<uint8_t> band;
    for (int y = 200; y < 280; ++y)
      for (int x = 200; x < 440; ++x) band.push_back(f[static_cast<size_t>(y) * kRawWidth + x]);
    std::sort(band.begin(), band.end());
    // The spread between the 10th and 90th percentiles ignores outliers: of 240 x 80 = 19200
    // sorted pixels it subtracts number 1920 from number 17280.
    return band[band.size() * 9 / 10] - band[band.size() / 10];
  };
  // The fake tones are fixed when the scene is built, so this takes a new scanner, which starts
  // cropped again and needs its mode and settings resent.
  options.fake = true;
  options.config.script = PresenceScript().Hold(100);
  Start(options);
  ASSERT_EQ(Write(0xEA, {0}), 1);
  ASSERT_EQ(Write(0xC0, SettingsPayload(230, 460)), 1);
  const Bytes fake = FullFrame();
  EXPECT_LT(band_spread(fake), band_spread(finger) * 0.8);
  EXPECT_GT(band_spread(fake), 20) << "yet a print";
}

TEST_F(Type6DeviceTest, AcknowledgementLogAndFaults) {
  Start();
  // Drops whatever opening the device logged, so the count of 3 below is exact.
  device_->ClearRequestLog();
  uint8_t header[6];
  ASSERT_EQ(host_->ControlRead(0xE1, header, 6), 1);
  EXPECT_EQ(Write(0xEF, {1}), 0) << "the host acknowledges with 0";
  EXPECT_EQ(Write(0xEF, {0}), 1);
  const auto log = device_->RequestLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].request, 0xE1);
  EXPECT_TRUE(log[0].in);
  // A request is logged before it is handled, so the refused acknowledgement appears here and in
  // the count of 2.
  EXPECT_EQ(log[1].data, Bytes{1});
  EXPECT_EQ(device_->Count(0xEF), 2u);

  // Lets one 0xE2 through, then refuses one, so the three reads give 1, 0, 1.
  device_->FailRequest(0xE2, 1, 1);
  EXPECT_EQ(host_->ControlRead(0xE2, header, 6), 1);
  EXPECT_EQ(host_->ControlRead(0xE2, header, 6), 0) << "the scripted refusal";
  EXPECT_EQ(host_->ControlRead(0xE2, header, 6), 1);
  bus_->Unplug(id_);
  EXPECT_EQ(host_->ControlRead(0xE2, header, 6), 0);
  device_.reset();
}

// A stream left running sends a dozen requests a frame pair for as long as it runs: the log keeps
// only the newest ones, so a scanner streaming for hours holds no more than a stream's seconds.
TEST_F(Type6DeviceTest, RequestLogKeepsOnlyTheNewestRequests) {
  Start();
  device_->ClearRequestLog();
  // Must exceed the log's capacity, or nothing would be dropped.
  constexpr int kSent = 20'000;
  uint8_t speed = 0;
  for (int i = 0; i < kSent; ++i) ASSERT_EQ(host_->ControlRead(0xD0, &speed, 1), 1);
  // A different request sent last marks the newest entry.
  ASSERT_EQ(Write(0xC2, {0x04}), 1);
  const auto log = device_->RequestLog();
  EXPECT_EQ(log.size(), Type6Device::kRequestLogCapacity) << "the log grows with every request";
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().request, 0xC2) << "the newest request is kept";
  EXPECT_EQ(log.back().data, Bytes{0x04});
  EXPECT_EQ(device_->Count(0xC2), 1u);
  // The log was already full, so adding 0xC2 pushed out one 0xD0 and left capacity - 1 of them.
  EXPECT_EQ(device_->Count(0xD0), log.size() - 1) << "the oldest went first";
}

}  // namespace
}  // namespace sim::type6
