// The virtual type-7 scanner request by request through the simulated bus:
// its request set, EEPROM calibration, frames before and after the cropped
// mode, the finger bit of its status, exposure and faults.
#include "sim/type7/type7_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "imaging/image_processor.h"
#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/frame_pair/testing/band_rule.h"
#include "sim/vendor_device/tests/test_print.h"
#include "transport/dk_usmart_usb.h"

namespace sim::type7 {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::usb::FaultKind;
using platform::usb::RequestKind;
using platform::usb::SetupPacket;
using platform::usb::TransferStatus;
using sim::vendor_device::PresenceScript;
using sim::vendor_device::Refusal;

// Drives the simulated scanner with raw control and bulk requests, as a host would, on a bus that
// runs on a fake clock. The fixture plugs in a device built from a config and a print, and its
// helpers build up from single transfers to a whole exchange of header, frame and acknowledgement.
// Presence scripts decide which frames show a finger, and the tests then compare bytes, stalls,
// brightness or scores. One test goes through the transport class instead of these helpers, and
// two need no device because they check calibration decoding and geometry alone.
constexpr uint8_t kIn = 0xC0, kOut = 0x40;

// Stripes for the protocol tests (cheap in every test process); a
// generated print where the read-back must show the print itself.
const sim::fingerprint::Impression& Print() {
  static const auto print = sim::vendor_device::testing::StripedPrint(kViewWidth, kViewHeight, 6);
  return print;
}
// Smaller than the view (a third of the generator's time), centred on it.
constexpr int kFingerWidth = 224, kFingerHeight = 288;
const sim::fingerprint::Impression& GeneratedFinger() {
  static const auto print = sim::frame_pair::GeneratedPrint(kFingerWidth, kFingerHeight, 7);
  return *print;
}

// Packs five entries of three bytes, the exposure high byte first and then the gain, which makes
// the 15 bytes that 0xC0 takes. Only the first two entries vary: (380, 190) starts 01 7C 00, 00 BE
// 00.
Bytes SettingsPayload(uint16_t reference, uint16_t working) {
  Bytes b;
  for (const auto& [v, g] :
       {std::pair<uint16_t, uint8_t>{reference, 0}, {working, 0}, {1024, 32}, {1024, 8}, {1023, 0}})
    b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), g});
  return b;
}

// Averages only the first count bytes, so that callers can leave out the zero tail behind the
// pixels of a full transfer. The count must be above zero and no larger than the frame.
double Mean(const Bytes& f, size_t count) {
  return std::accumulate(f.begin(), f.begin() + static_cast<ptrdiff_t>(count), 0.0) / count;
}

class Type7DeviceTest : public ::testing::Test {
 protected:
  // May be called again within a test: the earlier device is unplugged first, and id_ and handle_
  // then belong to the new one. The helpers below need the open handle, so this comes before them.
  void Start(FramePairConfig config = Type7Config(),
             const sim::fingerprint::Impression& print = Print()) {
    if (device_) bus_->Unplug(id_);
    device_ = std::make_shared<Type7Device>(print, std::move(config), clock_);
    id_ = bus_->Plug(device_);
    handle_ = bus_->Open(id_);
    ASSERT_NE(handle_, nullptr);
  }
  // The length field is taken from the buffer, so a caller asks for a different length by passing
  // a buffer of that size.
  platform::usb::TransferResult Control(uint8_t type, uint8_t request, uint16_t value,
                                        uint16_t index, Bytes& data) {
    SetupPacket s{type, request, value, index, static_cast<uint16_t>(data.size())};
    return handle_->Control(s, data, 300);
  }
  bool Write(uint8_t request, Bytes data) { return Control(kOut, request, 1, 0, data).ok(); }
  // The buffer is filled with 0xEE beforehand, so bytes the device did not write do not pass for
  // zeros, and it is then cut to what arrived. A failed transfer gives nullopt, which differs from
  // an empty answer.
  std::optional<Bytes> Read(uint8_t request, size_t length) {
    Bytes data(length, 0xEE);
    const auto r = Control(kIn, request, 2, 8, data);
    if (!r.ok()) return std::nullopt;
    data.resize(r.transferred);
    return data;
  }
  // A frame shorter than the requested length still counts as success and sets the size of the
  // result; the cropped-mode test relies on this to see the smaller frame.
  std::optional<Bytes> Frame(size_t length = kTransferBytes) {
    Bytes data(length);
    const auto r = handle_->Bulk(0x81, data, 300);
    if (!r.ok()) return std::nullopt;
    data.resize(r.transferred);
    return data;
  }
  // One complete exchange in the order the protocol needs: the header request queues the frame,
  // the bulk read fetches it, and 0xEF echoes the header's first byte. Failure at any step gives
  // nullopt, so a result also proves that the acknowledgement was accepted.
  std::optional<std::pair<Bytes, Bytes>> HeaderAndFrame(uint8_t request,
                                                        size_t length = kTransferBytes) {
    auto header = Read(request, 6);
    if (!header) return std::nullopt;
    auto frame = Frame(length);
    if (!frame || !Write(0xEF, {(*header)[0]})) return std::nullopt;
    return std::pair{*header, *frame};
  }
  // Takes two requests: 0xD6 sends the address and length, then 0xD7 fetches the bytes, so the
  // read depends on the write just before it.
  std::optional<Bytes> ReadEeprom(uint8_t address, uint8_t length) {
    if (!Write(0xD6, {0xAE, 0, address, length})) return std::nullopt;
    return Read(0xD7, length);
  }

  // Declared ahead of the bus because members are initialised in declaration order and the bus is
  // constructed from this clock.
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<Type7Device> device_;
  platform::usb::DeviceId id_ = 0;
  std::unique_ptr<platform::usb::UsbDeviceHandle> handle_;
};

// Each row sends one request to the same device. Refusals must tell an unknown code from a known
// code with the wrong direction or length, as with 0xEA, which is accepted with 1 byte and refused
// with 6.
TEST_F(Type7DeviceTest, AcceptsItsRequestSetAndRefusesTheType5Extras) {
  Start();
  struct Row {
    const char* what;
    uint8_t type, request;
    uint16_t length;
    Refusal refusal;
  };
  const Row rows[] = {
      {"settings", kOut, 0xC0, 15, Refusal::kNone},
      {"window origin", kOut, 0xC1, 4, Refusal::kNone},
      {"flags", kOut, 0xC2, 1, Refusal::kNone},
      {"guard", kOut, 0xC9, 1, Refusal::kNone},
      {"speed", kIn, 0xD0, 1, Refusal::kNone},
      {"info", kIn, 0xD9, 2, Refusal::kNone},
      {"id block", kIn, 0xDB, 32, Refusal::kNone},
      {"N header", kIn, 0xE1, 6, Refusal::kNone},
      {"A status", kIn, 0xE2, 6, Refusal::kNone},
      {"cropped mode", kIn, 0xEA, 1, Refusal::kNone},
      {"cropped mode as a type-5 header", kIn, 0xEA, 6, Refusal::kWrongLength},
      {"C4", kOut, 0xC4, 1, Refusal::kUnknownRequest},
      {"C5", kIn, 0xC5, 24, Refusal::kUnknownRequest},
      {"CA", kIn, 0xCA, 6, Refusal::kUnknownRequest},
      {"CC", kOut, 0xCC, 1, Refusal::kUnknownRequest},
      {"register write (0xD1 is the diagnosis speed query)", kOut, 0xD1, 2, Refusal::kWrongType},
      {"multi header", kIn, 0xE3, 6, Refusal::kUnknownRequest},
      {"settings as a read", kIn, 0xC0, 15, Refusal::kWrongType},
  };
  for (const Row& row : rows) {
    Bytes data(row.length, 0);
    // The same value and index as Read and Write use, so a row can only be refused for its type,
    // code or length.
    const uint16_t value = row.type == kIn ? 2 : 1, index = row.type == kIn ? 8 : 0;
    const auto result = Control(row.type, row.request, value, index, data);
    if (row.refusal == Refusal::kNone) {
      EXPECT_TRUE(result.ok()) << row.what;
    } else {
      // On the bus each of these refusals looks the same, a stall; the reason can only be had from
      // the device itself.
      EXPECT_EQ(result.status, TransferStatus::kStall) << row.what;
      ASSERT_TRUE(device_->last_refused());
      EXPECT_EQ(device_->last_refused()->reason, row.refusal) << row.what;
    }
  }
}

// Checks the stored bytes rather than decoded values, which pins down the addresses and the byte
// order, high byte first.
TEST_F(Type7DeviceTest, EepromHoldsTheCalibrationTheModelReads) {
  Type7Calibration c;
  c.origin_x = 140, c.origin_y = 160, c.exposure_less_100 = 300, c.offset_x = -10;
  c.scale_x = 300, c.scale_y = 320;
  FramePairConfig config = Type7Config();
  config.eeprom = Type7Eeprom(c);
  Start(config);
  EXPECT_EQ(ReadEeprom(48, 4), (Bytes{0, 140, 0, 160}));
  // 0x012C is 300, the exposure value as it is stored.
  EXPECT_EQ(ReadEeprom(52, 4), (Bytes{0x01, 0x2C, 0, 0}));
  // Offsets are signed 16-bit values: -10 is stored as FF F6. The second word, 13, is the default
  // of offset_y, which this test leaves unset.
  EXPECT_EQ(ReadEeprom(160, 4), (Bytes{0xFF, 0xF6, 0x00, 0x0D}));
  EXPECT_EQ(ReadEeprom(96, 4), (Bytes{0x01, 0x2C, 0x01, 0x40}));
  EXPECT_EQ(ReadEeprom(4, 4), (Bytes{7, 0, 1, 0}));
  // Images without calibration must answer with their own fill byte at every block the test reads,
  // not with defaults put in by the device.
  for (const EepromImage& image : {EepromImage::Blank(), EepromImage::Zeroed()}) {
    config.eeprom = image;
    Start(config);
    const uint8_t fill = image.At(0);
    for (uint8_t a : {4, 48, 52, 96, 160}) EXPECT_EQ(ReadEeprom(a, 4), Bytes(4, fill)) << int(a);
  }
}

TEST_F(Type7DeviceTest, FramesFillTheTransferUntilCroppedModeThenHalveTheColumns) {
  FramePairConfig config = Type7Config();
  config.script = sim::frame_pair::EmptyScript();
  Start(config);
  const auto full = HeaderAndFrame(0xE1);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->second.size(), kTransferBytes);
  EXPECT_TRUE(std::all_of(full->second.begin() + kFramePixels, full->second.end(),
                          [](uint8_t v) { return v == 0; }));
  EXPECT_GT(Mean(full->second, kFramePixels), 100);
  // This read is itself the switch: it answers 1, and frames from here on are cropped.
  EXPECT_EQ(Read(0xEA, 1), Bytes{1});
  EXPECT_TRUE(device_->State().cropped);
  const auto cropped = HeaderAndFrame(0xE1, kTransferBytes);
  ASSERT_TRUE(cropped);
  ASSERT_EQ(cropped->second.size(), kCroppedFrameBytes);
  // Every second column of rows 0..407: the same platen, other noise.
  Bytes half;
  // Builds from the full frame what the cropped one should hold: output column k comes from raw
  // column 2k, and the minimum keeps the last index inside the row. The two frames carry different
  // noise, so only their means are compared.
  for (int y = 0; y < kCroppedRows; ++y)
    for (int k = 0; k < kCroppedWidth; ++k)
      half.push_back(
          full->second[static_cast<size_t>(y) * kRawWidth + std::min(2 * k, kRawWidth - 1)]);
  // Frames differ by their brightness jitter (1 % per frame).
  EXPECT_NEAR(Mean(cropped->second, kCroppedFrameBytes), Mean(half, half.size()),
              0.05 * Mean(half, half.size()));
}

TEST_F(Type7DeviceTest, StatusBitFollowsTheFingerAndFramesTheExposure) {
  FramePairConfig config = Type7Config();
  // 18 pairs in all: 0-3 empty, 4-5 pressing, 6-11 resting, 12-13 lifting and 14-17 empty.
  config.script = PresenceScript().Empty(4).Press(2).Hold(6).Lift(2).Empty(4);
  Start(config);
  ASSERT_TRUE(Write(0xC0, SettingsPayload(380, 380)));
  std::vector<int> bits;
  std::vector<double> a_means;
  for (int pair = 0; pair < 18; ++pair) {
    const auto a = HeaderAndFrame(0xE2);
    ASSERT_TRUE(a);
    // Bit 0 of header byte 3 is the finger bit.
    bits.push_back(a->first[3] & 1);
    a_means.push_back(Mean(a->second, kFramePixels));
    ASSERT_TRUE(HeaderAndFrame(0xE1));
  }
  // The bit is set from the first pressing pair (4) to the first lifting pair (12); by the second
  // lifting pair (13) it is clear again.
  const std::vector<int> expected = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(bits, expected);
  // Pair 8 lies in the middle of the hold, while pair 0 shows the empty platen.
  EXPECT_LT(a_means[8], 0.8 * a_means[0]) << "the finger darkens the frame";
  // A frames at the working exposure.
  ASSERT_TRUE(Write(0xC0, SettingsPayload(380, 190)));
  // The finger has gone by now, so this compares two empty frames: 190 against 380 should halve
  // the brightness of the last one.
  const double half = Mean(HeaderAndFrame(0xE2)->second, kFramePixels);
  EXPECT_NEAR(half / a_means.back(), 0.5, 0.05);
}

// A frozen sensor sends its last pair again, A as A and N as N, while the
// finger lifts; the status answers stay the sensor's own.
TEST_F(Type7DeviceTest, AFrozenSensorRepeatsItsLastPairUntilItThaws) {
  FramePairConfig config = Type7Config();
  // The six pairs read before the freeze end on the second hold pair. The six frozen ones then
  // cover the last hold pair, both lifting pairs and three empty ones, so the script has to run on
  // while the images stand still.
  config.script = PresenceScript().Empty(2).Press(2).Hold(3).Lift(2).Empty(40);
  Start(config);
  ASSERT_TRUE(Write(0xC0, SettingsPayload(380, 190)));
  std::optional<std::pair<Bytes, Bytes>> a, n;
  for (int pair = 0; pair < 6; ++pair) {
    a = HeaderAndFrame(0xE2);
    n = HeaderAndFrame(0xE1);
    ASSERT_TRUE(a && n);
  }
  ASSERT_EQ(a->first[3] & 1, 1) << "the finger rests";
  // Without a difference between A and N, the checks below could not notice a frozen sensor that
  // mixed the two up. The unequal exposures of 380 and 190 provide it.
  ASSERT_NE(a->second, n->second);
  device_->FreezeSensor(true);
  for (int pair = 0; pair < 6; ++pair) {
    const auto frozen_a = HeaderAndFrame(0xE2);
    const auto frozen_n = HeaderAndFrame(0xE1);
    ASSERT_TRUE(frozen_a && frozen_n);
    EXPECT_EQ(frozen_a->second, a->second) << "pair " << pair;
    EXPECT_EQ(frozen_n->second, n->second) << "pair " << pair;
    if (pair == 5) {
      EXPECT_EQ(frozen_a->first[3] & 1, 0) << "the status saw the lift";
    }
  }
  device_->FreezeSensor(false);
  const auto thawed = HeaderAndFrame(0xE2);
  ASSERT_TRUE(thawed);
  // The script is in its long empty stretch by now, so a live frame must be clearly brighter than
  // the repeated finger frame.
  EXPECT_GT(Mean(thawed->second, kFramePixels), 1.1 * Mean(a->second, kFramePixels))
      << "thawed: the empty platen, brighter than the finger";
}

TEST_F(Type7DeviceTest, FingerFramesPassTheHostsBandRulesAndEmptyFramesDoNot) {
  Start();
  using sim::frame_pair::testing::Band;
  using sim::frame_pair::testing::BandScore;
  // The centre band moved down by 16 rows, and the two outer start bands
  // (their own block heights; scored against the plain 1000 factor here).
  const Band bands[] = {{195, 92, 33, 32, 64}, {339, 108, 32, 32, 54}, {35, 28, 33, 32, 73}};
  // Working exposures of 1, 0.6 and 2 times the reference, so that the rules are shown to hold for
  // darker and brighter frames too.
  for (const auto& [reference, working] :
       {std::pair<uint16_t, uint16_t>{380, 380}, {380, 228}, {380, 760}}) {
    ASSERT_TRUE(Write(0xC0, SettingsPayload(reference, working)));
    // A new script for each exposure: the first A frame read after it is empty and the second
    // shows the finger.
    device_->SetScript(PresenceScript().Empty(1).Hold(1));
    const auto empty = HeaderAndFrame(0xE2);
    const auto finger = HeaderAndFrame(0xE2);
    ASSERT_TRUE(empty && finger);
    for (const Band& band : bands)
      EXPECT_LT(BandScore(empty->second, kRawWidth, kRawHeight, band), 4 * 60)
          << "working " << working << ", band at row " << band.top;
    // Only the centre band has to find the finger, with at least 800, while an empty frame must
    // stay below 240 in all three bands. The wide gap keeps noise from deciding the result.
    EXPECT_GE(BandScore(finger->second, kRawWidth, kRawHeight, bands[0]), 4 * 200)
        << "working " << working;
  }
}

// Plugs the device in directly instead of calling Start, because the transport opens its own
// connection through the device manager.
TEST_F(Type7DeviceTest, TransportSeesBusAndScriptedFaults) {
  device_ = std::make_shared<Type7Device>(Print(), Type7Config(), clock_);
  id_ = bus_->Plug(device_);
  transport::CDkUSmartUSB usb(nullptr, 1, platform::usb::DeviceManager::Create(bus_));
  ASSERT_EQ(usb.Open(0, kProductId), 1);
  Bytes frame(kTransferBytes);
  // The acknowledgement goes out even when the bulk read failed, and only then is the read's
  // result counted, so the exchange is finished before the next pass. A failed header returns at
  // once, as there is no tag to echo.
  const auto pass = [&] {
    uint8_t header[6];
    if (usb.ControlRead(0xE2, header, 6) != 1) return false;
    const int ok = usb.BulkRead1(frame.data(), kTransferBytes, 300);
    return usb.ControlWrite(0xEF, header, 1) == 1 && ok == 1;
  };
  ASSERT_TRUE(pass());
  // One refused header costs exactly one pass; the next succeeds without reopening.
  device_->FailRequest(0xE2, 0, 1);
  EXPECT_FALSE(pass());
  EXPECT_TRUE(pass());
  bus_->InjectFault(id_, {RequestKind::kBulkIn, 0x81, {}, FaultKind::kShortTransfer, 0, 1, 512});
  EXPECT_FALSE(pass());
  EXPECT_TRUE(pass());
  // Unlike the faults before it, a disconnect lasts: the second pass fails as well.
  bus_->InjectFault(id_, {RequestKind::kBulkIn, 0x81, {}, FaultKind::kDisconnect, 0, 1, 0});
  EXPECT_FALSE(pass());
  EXPECT_FALSE(pass());
}

// Covers the way back from EEPROM bytes to calibration values. A written image must return what
// went in, and a block left blank must fall back to its own defaults without affecting the others.
TEST(Type7CalibrationTest, EepromBlocksOrTheirBlankDefaults) {
  Type7Calibration c;
  c.origin_x = 140, c.origin_y = 160, c.exposure_less_100 = 300, c.offset_x = -10;
  c.offset_y = 7, c.scale_x = 300, c.scale_y = 320;
  struct Case {
    const char* what;
    EepromImage image;
    Type7Calibration want;
  } cases[] = {
      {"calibrated", Type7Eeprom(c), c},
      {"blank", EepromImage::Blank(), Type7Calibration{}},
      // Only the scale block written: the others stay at their defaults.
      {"scales only", EepromImage::Calibrated({{96, {0x01, 0x2C, 0x01, 0x40}}}),
       [] {
         Type7Calibration d;
         d.scale_x = 300, d.scale_y = 320;
         return d;
       }()},
  };
  for (const Case& k : cases) {
    const Type7Calibration got = CalibrationFromEeprom(k.image);
    EXPECT_EQ(got.origin_x, k.want.origin_x) << k.what;
    EXPECT_EQ(got.origin_y, k.want.origin_y) << k.what;
    EXPECT_EQ(got.reference_exposure(), k.want.reference_exposure()) << k.what;
    EXPECT_EQ(got.offset_x, k.want.offset_x) << k.what;
    EXPECT_EQ(got.offset_y, k.want.offset_y) << k.what;
    EXPECT_EQ(got.scale_x, k.want.scale_x) << k.what;
    EXPECT_EQ(got.scale_y, k.want.scale_y) << k.what;
  }
}

// Checks the mapping in both directions: known output points must land near fixed raw positions,
// and view points must survive the trip to raw and back.
TEST(Type7GeometryTest, MapsTheOutputThroughTheModelsTablesAndInvertsIt) {
  const Type7OutputToRaw mapping{Type7Calibration{}};
  ASSERT_TRUE(mapping.usable());
  // With the blank calibration the output spans raw columns of about 100 to
  // 1125 and raw rows of about 37 to 373: output x runs down the raw rows,
  // output y along the raw columns.
  const auto raw = [&](double x, double y) {
    // RawOf takes view coordinates, which start a margin outside the output, so output (0, 0) is
    // passed as (kViewMargin, kViewMargin).
    return mapping.RawOf({x + kViewMargin, y + kViewMargin});
  };
  EXPECT_NEAR(raw(0, 0).x, 99, 2);
  EXPECT_NEAR(raw(0, 0).y, 37, 2);
  EXPECT_NEAR(raw(299, 399).x, 1020, 2);
  EXPECT_NEAR(raw(299, 399).y, 373, 2);
  EXPECT_NEAR(raw(150, 200).x, 613, 2);
  for (const Point view : {Point{10, 10}, Point{182, 232}, Point{350, 450}, Point{40.5, 300.25}}) {
    const auto back = mapping.OutputOf(mapping.RawOf(view), std::nullopt);
    ASSERT_TRUE(back) << view.x << "," << view.y;
    EXPECT_NEAR(back->x, view.x, 1e-2);
    EXPECT_NEAR(back->y, view.y, 1e-2);
  }
  EXPECT_FALSE(mapping.OutputOf({620, 419}, std::nullopt)) << "below the view";
  Type7Calibration flat;
  // A zero scale leaves no mapping to invert. The raw point used below lies well inside the range
  // the blank calibration covers, so the missing result comes from the scale and not from the
  // position.
  flat.scale_x = 0;
  EXPECT_FALSE(Type7OutputToRaw(flat).usable());
  EXPECT_FALSE(Type7OutputToRaw(flat).OutputOf({620, 200}, std::nullopt));
}

// Pearson correlation of the model's output and the print (centred on the
// view) over the print's contact, the print moved by (dx, dy).
double Agreement(const sensor::imaging::GrayImage& warped, int dx, int dy) {
  const auto& print = GeneratedFinger();
  // Where the print's corner falls in output coordinates: centred in the view, then moved back by
  // the margin, because the output starts that far inside the view.
  const int left = (kViewWidth - kFingerWidth) / 2 - kViewMargin + dx;
  const int top = (kViewHeight - kFingerHeight) / 2 - kViewMargin + dy;
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = 0; y < kOutputHeight; ++y)
    for (int x = 0; x < kOutputWidth; ++x) {
      const int px = x - left, py = y - top;
      // Positions outside the print read as 0 here and are skipped, so the direct image access
      // below stays in range even when the print is shifted.
      if (!print.contact.Get(px, py, 0)) continue;
      // The warped image is 433 x 300 before the model transposes it.
      const double a = warped[x][y + kOutputFirstRow];
      const double b = print.image.at(px, py);
      n += 1, sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
  // Covariance and variances come from the running sums, as the mean of the products less the
  // product of the means. Dividing by both spreads makes the score independent of brightness and
  // contrast.
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa * sa / n / n) * (sbb / n - sb * sb / n / n));
}

// The same calibration reaches the device through its EEPROM and the image processor through its
// setters. The print only comes back in place if both sides apply it alike, and the second case
// shows this with values other than the defaults.
TEST_F(Type7DeviceTest, TheModelsWarpOfAFingerFrameGivesThePrintBack) {
  struct Case {
    const char* what;
    Type7Calibration calibration;
  } cases[] = {{"default", {}}, {"other scales and offsets", [] {
                                   Type7Calibration c;
                                   c.scale_x = 330, c.scale_y = 300, c.offset_x = 12,
                                   c.offset_y = -4;
                                   return c;
                                 }()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FramePairConfig config = Type7Config();
    config.eeprom = Type7Eeprom(c.calibration);
    // The finger rests from the first frame, so a single exchange is enough.
    config.script = PresenceScript().Hold(1);
    Start(config, GeneratedFinger());
    ASSERT_TRUE(Write(0xC0, SettingsPayload(380, 380)));
    const auto frame = HeaderAndFrame(0xE2);
    ASSERT_TRUE(frame);
    // What the model does with a raw frame, with the calibration it read.
    sensor::imaging::CImageProcessor processor;
    processor.SetCalibrationLevels(c.calibration.scale_x, c.calibration.scale_y);
    processor.SetCalibrationValueC(c.calibration.offset_x);
    processor.SetCalibrationValueD(c.calibration.offset_y);
    // The tables are built from the levels and offsets set above, so this has to follow the
    // setters and precede Remap.
    ASSERT_TRUE(processor.RebuildRemapTables());
    sensor::imaging::GrayImage raw, warped;
    ASSERT_TRUE(raw.Assign(frame->second.data(), kRawWidth, kRawHeight));
    processor.Remap(raw, warped);
    ASSERT_EQ(warped.width(), 433);
    ASSERT_EQ(warped.height(), 300);
    EXPECT_GT(Agreement(warped, 0, 0), 0.7) << "the print where the model looks";
    // Ridges lie about 9 pixels apart: half a period off, they disagree.
    EXPECT_LT(Agreement(warped, 4, 0), 0.3);
    // The shift is tried along both axes, since agreement that survived it would come from overall
    // shading and not from ridges in the right place.
    EXPECT_LT(Agreement(warped, 0, 4), 0.3);
  }
}

}  // namespace
}  // namespace sim::type7
