// The virtual type-5 scanner request by request, through the simulated bus
// as a transport sends them: setup packets accepted and refused, EEPROM
// images, identity, frames before and after the crop window, the status
// under a finger, exposure, the multi-exposure set and scripted faults.
#include "sim/type5/type5_device.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/testing/fake_clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/simulated_bus.h"
#include "sim/frame_pair/generated_print.h"
#include "sim/frame_pair/placement_script.h"
#include "sim/frame_pair/testing/band_rule.h"
#include "sim/registry/built_in_simulators.h"
#include "transport/dk_usmart_usb.h"

namespace sim::type5 {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::usb::FaultKind;
using platform::usb::FaultRule;
using platform::usb::RequestKind;
using platform::usb::SetupPacket;
using platform::usb::TransferStatus;
using sim::vendor_device::PresenceScript;
using sim::vendor_device::Refusal;

// Drives a virtual type-5 scanner over a simulated bus and checks both its answers and the state
// it keeps. The first fixture sends raw setup packets: a header request queues one frame, a bulk
// read takes it, and a write echoing the header's first byte acknowledges it. The second fixture
// opens the same device through the real transport class, so the raw handle must not be open then.
// Scripts, exposures and failures are set on the device, while transfer faults are injected on the
// bus.
constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint32_t kTimeoutMs = 300;

// Built on the first call and shared by the tests, since the print depends only on its size and
// the fixed seed.
const sim::fingerprint::Impression& Print() {
  static const auto print = sim::frame_pair::GeneratedPrint(kOutputWidth, kOutputHeight, 5);
  return *print;
}

// The settings payload: five (16-bit big-endian value, byte) pairs.
Bytes SettingsPayload(uint16_t reference, uint16_t working) {
  // Three bytes a pair, 15 in all: for 600 and 120 it starts 02 58 00, 00 78 00. Frames from 0xE1
  // follow the first value and frames from 0xE2 the second.
  Bytes b;
  for (const auto& [v, g] :
       {std::pair<uint16_t, uint8_t>{reference, 0}, {working, 0}, {1024, 32}, {1024, 8}, {1023, 0}})
    b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), g});
  return b;
}

// The 0.0 start makes the sum a double, so large frames do not overflow it; the frame must not be
// empty.
double Mean(const Bytes& f) { return std::accumulate(f.begin(), f.end(), 0.0) / f.size(); }

// Plugs in a device when the test calls Start, not in a SetUp, so that each test can choose its
// options first. Calling Start again plugs in another device and moves device_, id_ and handle_ to
// it; the earlier one stays plugged unless the test unplugs it.
class Type5DeviceTest : public ::testing::Test {
 protected:
  // `raw`: claim the device for raw transfers (a transport cannot open it then).
  void Start(Type5Options options = {}, bool raw = true) {
    device_ = std::make_shared<Type5Device>(Print(), std::move(options), clock_);
    id_ = bus_->Plug(device_);
    if (!raw) return;
    handle_ = bus_->Open(id_);
    ASSERT_NE(handle_, nullptr);
  }

  platform::usb::TransferResult Control(uint8_t type, uint8_t request, uint16_t value,
                                        uint16_t index, Bytes& data) {
    // The packet's length is the size of the buffer, so a test picks a right or wrong length by
    // sizing its data.
    SetupPacket s{type, request, value, index, static_cast<uint16_t>(data.size())};
    return handle_->Control(s, data, kTimeoutMs);
  }
  // Vendor requests with the generic transports' wValue and wIndex.
  bool Write(uint8_t request, Bytes data) { return Control(kOut, request, 1, 0, data).ok(); }
  // Gives the bytes that came, cut to the transferred count, or nullopt when the request is
  // refused. The 0xEE fill makes bytes the device did not write stand out from zeros.
  std::optional<Bytes> Read(uint8_t request, size_t length) {
    Bytes data(length, 0xEE);
    const auto r = Control(kIn, request, 2, 8, data);
    if (!r.ok()) return std::nullopt;
    data.resize(r.transferred);
    return data;
  }
  // Takes the queued frame; nullopt when the bulk read fails, as it does with no frame queued. A
  // buffer longer than the frame comes back cut to the frame.
  std::optional<Bytes> Frame(size_t length = kFrameBytes) {
    Bytes data(length);
    const auto r = handle_->Bulk(0x81, data, kTimeoutMs);
    if (!r.ok()) return std::nullopt;
    data.resize(r.transferred);
    return data;
  }
  // Header request, frame, 0xEF with the header's first byte.
  struct Got {
    Bytes header;
    Bytes frame;
  };
  // Runs one full exchange and gives nullopt as soon as a step fails. The acknowledgement goes
  // last and must carry this header's first byte, because the device refuses the byte of an
  // earlier one.
  std::optional<Got> HeaderAndFrame(uint8_t request, size_t length = kFrameBytes) {
    auto header = Read(request, 6);
    if (!header) return std::nullopt;
    auto frame = Frame(length);
    if (!frame || !Write(0xEF, {(*header)[0]})) return std::nullopt;
    return Got{*header, *frame};
  }
  // Two steps: 0xD6 sets up the address and count, then 0xD7 reads. Both must name the same
  // length, from 1 to 32, or the device refuses.
  std::optional<Bytes> ReadEeprom(uint8_t address, uint8_t length) {
    if (!Write(0xD6, {0xAE, 0, address, length})) return std::nullopt;
    return Read(0xD7, length);
  }
  // Writes the window's corners as inclusive sensor coordinates, offset by the device's origin.
  // Columns 64 to 831 and rows 48 to 383 make a 768 x 336 window.
  void EnterCroppedWindow() {
    const uint16_t x0 = 32, y0 = 16;  // the device's origin
    const auto reg = [&](uint8_t r, uint8_t v) { ASSERT_TRUE(Write(0xD1, {r, v})); };
    reg(3, 0);
    for (const auto& [first, v] :
         {std::pair{22, x0 + 64}, {24, y0 + 48}, {26, x0 + 831}, {28, y0 + 383}}) {
      // Each coordinate takes two registers, high byte first: the right edge 32 + 831 = 863 is
      // 0x035F, so register 26 gets 0x03 and 27 gets 0x5F.
      reg(static_cast<uint8_t>(first), static_cast<uint8_t>(v >> 8));
      reg(static_cast<uint8_t>(first + 1), static_cast<uint8_t>(v));
    }
    reg(4, 8);
    reg(5, 253);
  }

  // Declared before bus_, whose initializer uses it; members are built in this order and destroyed
  // in reverse, so the handle goes before the bus and the clock last.
  platform::FakeClock clock_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_ =
      std::make_shared<platform::usb::SimulatedBus>(clock_);
  std::shared_ptr<Type5Device> device_;
  platform::usb::DeviceId id_ = 0;
  std::unique_ptr<platform::usb::UsbDeviceHandle> handle_;
};

// Sends each row to one and the same device, so state left by a row carries into the next. A
// refused row must stall and also leave its exact reason in last_refused(), which tells a wrong
// length from a wrong type, value or index.
TEST_F(Type5DeviceTest, AcceptsEveryRequestOfTheProtocolInItsShapeAndRefusesOthers) {
  Start();
  struct Row {
    const char* what;
    uint8_t type, request;
    uint16_t value, index, length;
    Refusal refusal;
  };
  // Payloads that pass the firmware's checks: zeros, except where noted.
  const Row rows[] = {
      {"settings", kOut, 0xC0, 1, 0, 15, Refusal::kNone},
      {"window origin", kOut, 0xC1, 1, 0, 4, Refusal::kNone},
      {"sensor flags", kOut, 0xC2, 1, 0, 1, Refusal::kNone},
      {"C4 start", kOut, 0xC4, 1, 0, 1, Refusal::kNone},
      {"status 24", kIn, 0xC5, 2, 8, 24, Refusal::kNone},
      {"status 64", kIn, 0xC5, 2, 8, 64, Refusal::kNone},
      {"guard", kOut, 0xC9, 1, 0, 1, Refusal::kNone},
      {"CA", kIn, 0xCA, 2, 8, 6, Refusal::kNone},
      {"CC", kOut, 0xCC, 1, 0, 1, Refusal::kNone},
      {"speed", kIn, 0xD0, 2, 8, 1, Refusal::kNone},
      {"register", kOut, 0xD1, 1, 0, 2, Refusal::kNone},
      {"info", kIn, 0xD9, 2, 8, 2, Refusal::kNone},
      {"id block", kIn, 0xDB, 2, 8, 32, Refusal::kNone},
      {"N header", kIn, 0xE1, 2, 8, 6, Refusal::kNone},
      {"A status", kIn, 0xE2, 2, 8, 6, Refusal::kNone},
      {"multi 1", kIn, 0xE3, 2, 8, 6, Refusal::kNone},
      {"multi 2", kIn, 0xE8, 2, 8, 6, Refusal::kNone},
      {"multi 3", kIn, 0xEA, 2, 8, 6, Refusal::kNone},
      {"multi 4", kIn, 0xEC, 2, 8, 6, Refusal::kNone},
      {"settings short", kOut, 0xC0, 1, 0, 14, Refusal::kWrongLength},
      {"settings as a read", kIn, 0xC0, 2, 8, 15, Refusal::kWrongType},
      {"write with read wValue", kOut, 0xC2, 2, 0, 1, Refusal::kWrongValue},
      {"write with read wIndex", kOut, 0xC2, 1, 8, 1, Refusal::kWrongIndex},
      {"read with write wValue", kIn, 0xE2, 1, 8, 6, Refusal::kWrongValue},
      {"read with write wIndex", kIn, 0xE2, 2, 0, 6, Refusal::kWrongIndex},
      {"status 32", kIn, 0xC5, 2, 8, 32, Refusal::kWrongLength},
      {"header 7", kIn, 0xE1, 2, 8, 7, Refusal::kWrongLength},
      {"EEPROM read 33", kIn, 0xD7, 2, 8, 33, Refusal::kWrongLength},
      {"type-7 crop request shape", kIn, 0xEA, 2, 8, 1, Refusal::kWrongLength},
      {"unknown", kOut, 0xC3, 1, 0, 1, Refusal::kUnknownRequest},
      {"unknown read", kIn, 0xDE, 2, 8, 1, Refusal::kUnknownRequest},
  };
  size_t refused = 0;
  for (const Row& row : rows) {
    Bytes data(row.length, 0);
    const auto result = Control(row.type, row.request, row.value, row.index, data);
    if (row.refusal == Refusal::kNone) {
      EXPECT_TRUE(result.ok()) << row.what;
      if (row.type == kIn && result.ok()) {
        // Reads that queue no frame give nullopt here, which is why the result is dropped rather
        // than checked.
        auto f = Frame();  // drain a queued frame, if any
        (void)f;
      }
    } else {
      ++refused;
      EXPECT_EQ(result.status, TransferStatus::kStall) << row.what;
      // Asserted because the next line dereferences it.
      ASSERT_TRUE(device_->last_refused()) << row.what;
      EXPECT_EQ(device_->last_refused()->reason, row.refusal) << row.what;
    }
  }
  // The total must equal the 12 refused rows, so an accepted row that also counted as refused
  // would show up here.
  EXPECT_EQ(device_->refused_requests(), refused);
}

TEST_F(Type5DeviceTest, RefusesPayloadsTheFirmwareDoesNotTake) {
  Start();
  EXPECT_FALSE(Write(0xC2, {0x20})) << "five flags only";
  EXPECT_TRUE(Write(0xC2, {0x1F}));
  EXPECT_EQ(device_->State().flags, 0x1F);
  // The value must be 0 or 1 for these three; other tests send both to the guard.
  for (uint8_t request : {0xC4, 0xC9, 0xCC}) EXPECT_FALSE(Write(request, {2})) << int(request);
  EXPECT_FALSE(Write(0xEF, {1})) << "0xEF before any header";
  EXPECT_FALSE(Write(0xE4, {1})) << "acknowledgement before its header";
  // EEPROM records: device select, count 1..32; the read must take the
  // count set up.
  EXPECT_FALSE(Read(0xD7, 4)) << "read without set-up";
  // The next three set-ups each spoil one field: the device select, then a count of 0, then a
  // count of 33. The fourth is valid and allows the reads below.
  EXPECT_FALSE(Write(0xD6, {0xA0, 0, 48, 4}));
  EXPECT_FALSE(Write(0xD6, {0xAE, 0, 48, 0}));
  EXPECT_FALSE(Write(0xD6, {0xAE, 0, 48, 33}));
  EXPECT_TRUE(Write(0xD6, {0xAE, 0, 48, 4}));
  // A read of the wrong length is refused but leaves the set-up in place, so the 4-byte read after
  // it still works.
  EXPECT_FALSE(Read(0xD7, 8));
  EXPECT_TRUE(Read(0xD7, 4));
  // A stale 0xEF byte is refused and counted.
  const auto header = Read(0xE2, 6);
  ASSERT_TRUE(header);
  EXPECT_NE((*header)[0], 0);
  // The cast wraps 255 + 1 to 0, so the byte differs from the header's whatever its value. The
  // refusal does not use up the header: the right byte is still taken next.
  EXPECT_FALSE(Write(0xEF, {static_cast<uint8_t>((*header)[0] + 1)}));
  EXPECT_TRUE(Write(0xEF, {(*header)[0]}));
  const auto next = Read(0xE1, 6);
  ASSERT_TRUE(next);
  EXPECT_FALSE(Write(0xEF, {(*header)[0]})) << "the byte of the earlier header";
  // Counts the two wrong bytes sent after a header; the 0xEF sent before any header was refused
  // without counting as a mismatch.
  EXPECT_EQ(device_->State().ef_mismatches, 2u);
}

// One EEPROM image with the bytes expected at addresses 4, 48 and 80, and the crop the device
// should derive from it.
struct EepromCase {
  const char* name;
  EepromImage image;
  Bytes at4;
  Bytes at48;
  Bytes at80;
  CropSize crop;
};

// Plugs in a fresh device for each image, reads the three blocks through the 0xD6 and 0xD7
// requests, and compares the crop the device worked out.
TEST_F(Type5DeviceTest, EepromReadsGiveTheImageAtTheAddressesTheModelReads) {
  Type5Calibration other;
  other.reference = {500, 3};
  other.multi = {300, 1};
  other.v = 300;
  other.w = 700;
  // Index n is address 48 + n: index 4 holds 0x01A4 = 420 at address 52, and index 24 holds 0x0258
  // = 600 at address 72.
  const Bytes standard48 = {0, 0,    0,    0,    0x01, 0xA4, 0,    0,  0x00, 0xA0, 0,
                            0, 0x03, 0xFF, 0,    0,    0x04, 0x00, 32, 0,    0x04, 0x00,
                            8, 0,    0x02, 0x58, 0,    0,    0,    0,  0,    0};
  // The module records in front of the crop: LFD flag, references and gains.
  Bytes standard80 = {1,    0, 0,    0,    0x02, 0x00, 0x01, 0xF2, 0,   0x01, 0x11,
                      0x70, 0, 0x01, 0x0D, 0x88, 0,    0,    0,    0,   0,    0,
                      0,    0, 'K',  'X',  'T',  'M',  '-',  '0',  '0', '0'};
  // Addresses 96 to 99 hold the crop settings, high byte first: 0x0163 = 355 and 0x0339 = 825,
  // which give the 390 x 852 crop. The other calibration's 300 and 700 give 330 x 723.
  standard80[16] = 0x01, standard80[17] = 0x63, standard80[18] = 0x03, standard80[19] = 0x39;
  Bytes other48 = standard48;
  // The multi setting {300, 1} lands at addresses 52 to 54 and the reference {500, 3} at 72 to 74,
  // each as a big-endian value followed by its byte.
  other48[4] = 0x01, other48[5] = 0x2C, other48[6] = 1;
  other48[24] = 0x01, other48[25] = 0xF4, other48[26] = 3;
  Bytes other80 = standard80;
  other80[16] = 0x01, other80[17] = 0x2C, other80[18] = 0x02, other80[19] = 0xBC;
  // A blank image yields the whole 432 x 896 frame, while a zeroed one yields the same crop as the
  // standard calibration.
  const EepromCase cases[] = {
      {"calibrated", Type5Eeprom(), {5, 0, 1, 0}, standard48, standard80, {390, 852}},
      {"other settings and crop", Type5Eeprom(other), {5, 0, 1, 0}, other48, other80, {330, 723}},
      {"blank", EepromImage::Blank(), Bytes(4, 0xFF), Bytes(32, 0xFF), Bytes(32, 0xFF), {432, 896}},
      {"zeroed", EepromImage::Zeroed(), Bytes(4, 0), Bytes(32, 0), Bytes(32, 0), {390, 852}},
  };
  for (const EepromCase& c : cases) {
    SCOPED_TRACE(c.name);
    Type5Options options;
    options.config.eeprom = c.image;
    // The first case has no device yet; later ones take the old device off the bus before Start
    // plugs in the next.
    if (device_) bus_->Unplug(id_);
    Start(options);
    EXPECT_EQ(ReadEeprom(4, 4), c.at4);
    EXPECT_EQ(ReadEeprom(48, 32), c.at48);
    EXPECT_EQ(ReadEeprom(80, 32), c.at80);
    // A short read must agree with the long one: address 52 is compared with bytes 4 and 5 of the
    // block at 48.
    for (uint8_t a : {52, 56, 60, 64, 68}) {
      const Bytes two(c.at48.begin() + (a - 48), c.at48.begin() + (a - 48) + 2);
      EXPECT_EQ(ReadEeprom(a, 2), two) << int(a);
    }
    EXPECT_EQ(device_->crop(), c.crop);
  }
}

// Follows one device through a chain of writes, checking that each shows up in the reads after it;
// the order of the steps is part of the test.
TEST_F(Type5DeviceTest, IdentitySpeedStatusAndGuardedWrites) {
  Type5Options options;
  options.auto_capture_supported = false;
  Start(options);
  const auto id = Read(0xDB, 32);
  ASSERT_TRUE(id);
  // The string stops at the first zero byte, so this also needs the name in the block to be
  // followed by one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id->data())), "KXT-0001");
  EXPECT_EQ(Read(0xD9, 2), (Bytes{0x05, 0x01}));
  EXPECT_EQ(Read(0xD0, 1), Bytes{2});
  EXPECT_EQ(Read(0xCA, 6), (Bytes{0, 0, 0x23, 0x01, 0x56, 0x04}));
  for (size_t length : {24, 64}) {
    const auto status = Read(0xC5, length);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->size(), length);
    // The top bit is inverted: set while the 0xCC state is off, and clear once 1 has been written
    // below.
    EXPECT_EQ((*status)[0] & 0x80, 0x80) << "0xCC state off";
    EXPECT_EQ((*status)[1], 1) << "no automatic capture";
    // The window origin is big-endian here, 32 across and 16 down, unlike the status counts in
    // frame headers, whose low byte comes first.
    EXPECT_EQ(((*status)[5] << 8) | (*status)[6], 32);
    EXPECT_EQ(((*status)[7] << 8) | (*status)[8], 16);
  }
  ASSERT_TRUE(Write(0xCC, {1}));
  EXPECT_EQ((*Read(0xC5, 24))[0] & 0x80, 0);
  ASSERT_TRUE(Write(0xC1, {0, 40, 0, 20}));
  // Byte 6 is the low byte of the column origin, just moved from 32 to 40.
  EXPECT_EQ((*Read(0xC5, 24))[6], 40);
  // ID block and information word change only inside the 0xC9 guard.
  Bytes block(32, 0);
  std::copy_n("KXT-0099", 8, block.begin());
  EXPECT_FALSE(Write(0xDA, block));
  EXPECT_FALSE(Write(0xD8, {9, 9}));
  ASSERT_TRUE(Write(0xC9, {1}));
  EXPECT_TRUE(Write(0xDA, block));
  EXPECT_TRUE(Write(0xD8, {9, 8}));
  ASSERT_TRUE(Write(0xC9, {0}));
  // With the guard closed again the write is refused, and the two reads below must still give what
  // was written inside it.
  EXPECT_FALSE(Write(0xD8, {1, 1}));
  EXPECT_EQ(Read(0xDB, 32), block);
  EXPECT_EQ(Read(0xD9, 2), (Bytes{9, 8}));
  // Even a 0 payload counts as the start request.
  ASSERT_TRUE(Write(0xC4, {0}));
  EXPECT_TRUE(device_->State5().c4_started);
}

// Checks frame sizes on both sides of the window change, then compares brightness between a
// cropped frame and the same region of a full one. The full N frame has to be taken first, since
// the registers change the frames that follow.
TEST_F(Type5DeviceTest, FramesAreFullUntilTheCropWindowIsWrittenThenCropped) {
  Start();
  const auto a = HeaderAndFrame(0xE2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->frame.size(), kFrameBytes);
  EXPECT_FALSE(Frame()) << "one frame per header";
  const auto n = HeaderAndFrame(0xE1);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->frame.size(), kFrameBytes);
  // A larger read still ends with the frame.
  ASSERT_TRUE(Read(0xE1, 6));
  EXPECT_EQ(Frame(kFrameBytes + 4096)->size(), kFrameBytes);
  // Registers 22-29 (written with others around them, as the host does).
  EnterCroppedWindow();
  EXPECT_TRUE(device_->State().cropped);
  // Asks for a full frame on purpose: the bulk read must end early, with only the cropped bytes.
  const auto cropped = HeaderAndFrame(0xE2, kFrameBytes);
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->frame.size(), kCroppedFrameBytes);
  // The host scales its exposures by 0.666 in the window; the frame keeps
  // its brightness.
  const auto s =
      SettingsPayload(static_cast<uint16_t>(600 * 0.666), static_cast<uint16_t>(600 * 0.666));
  // Both exposures become 399, since 600 * 0.666 = 399.6 is truncated by the cast.
  ASSERT_TRUE(Write(0xC0, s));
  const auto scaled = HeaderAndFrame(0xE1, kCroppedFrameBytes);
  ASSERT_TRUE(scaled);
  // Cuts rows 48 to 383 and columns 64 to 831 out of the full frame, the window set by
  // EnterCroppedWindow, so both means cover the same skin.
  Bytes full_window;
  for (int y = 48; y < 384; ++y)
    full_window.insert(full_window.end(), n->frame.begin() + y * kRawWidth + 64,
                       n->frame.begin() + y * kRawWidth + 832);
  EXPECT_NEAR(Mean(scaled->frame), Mean(full_window), 0.03 * Mean(full_window));
}

TEST_F(Type5DeviceTest, StatusRisesUnderTheFingerByPairCount) {
  Type5Options options;
  // 25 pairs in all: empty 0 to 5, press 6 and 7, hold 8 to 17, lift 18 and 19, empty 20 to 24.
  options.config.script = PresenceScript().Empty(6).Press(2).Hold(10).Lift(2).Empty(5);
  Start(options);
  std::vector<int> first, second;
  for (int pair = 0; pair < 25; ++pair) {
    const auto a = HeaderAndFrame(0xE2);
    ASSERT_TRUE(a);
    // Two status values, low byte first: bytes 2 and 3, then 4 and 5. The shift binds tighter than
    // the or.
    first.push_back(a->header[2] | a->header[3] << 8);
    second.push_back(a->header[4] | a->header[5] << 8);
    // The N exchange completes the pair, which is what moves the script on and is counted in
    // State().pairs.
    ASSERT_TRUE(HeaderAndFrame(0xE1));
  }
  const int baseline = first[0];
  for (int pair = 0; pair < 6; ++pair) EXPECT_NEAR(first[pair], baseline, 10) << pair;
  // Starts at the second press pair and ends with the last hold pair; pairs 6, 18 and 19 are left
  // unchecked because the finger is still arriving or leaving.
  for (int pair = 7; pair < 18; ++pair) {
    EXPECT_GT(first[pair] - baseline, 40) << pair;
    EXPECT_GT(second[pair] - second[0], 40) << pair;
  }
  for (int pair = 20; pair < 25; ++pair) EXPECT_NEAR(first[pair], baseline, 10) << pair;
  EXPECT_EQ(device_->State().pairs, 25u);
}

TEST_F(Type5DeviceTest, FramesFollowTheExposureOfTheLastSettings) {
  Type5Options options;
  // With no finger in the scene, differences in the mean come from the exposure and not from
  // ridges.
  options.config.script = sim::frame_pair::EmptyScript();
  Start(options);
  // A frames at the working exposure, N frames at the reference.
  ASSERT_TRUE(Write(0xC0, SettingsPayload(600, 120)));
  const double low = Mean(HeaderAndFrame(0xE2)->frame);
  const double reference = Mean(HeaderAndFrame(0xE1)->frame);
  ASSERT_TRUE(Write(0xC0, SettingsPayload(600, 999)));
  const auto bright = HeaderAndFrame(0xE2)->frame;
  // 120 / 600 = 0.2, the ratio expected between the two exposures.
  EXPECT_NEAR(low / reference, 0.2, 0.04);
  // The exposure ratio is 999 / 600 = 1.665, but pixels stop at 255, so the mean rises by less;
  // the limit is therefore 1.4, and the count below confirms the saturation.
  EXPECT_GT(Mean(bright), 1.4 * reference);
  const auto saturated = std::count(bright.begin(), bright.end(), 255);
  EXPECT_GT(saturated, static_cast<long>(bright.size() / 2));
}

TEST_F(Type5DeviceTest, MultiExposureSetTakesItsScriptedExposurePerFrame) {
  Type5Options options;
  options.config.script = PresenceScript().Press(1).Hold(100);
  // One entry a frame; nullopt leaves frame 1 to follow the host's settings, and the rest fix
  // their exposure whatever the host wrote.
  options.multi_exposures = {std::nullopt, 300.0, 200.0, 100.0};
  Start(options);
  ASSERT_TRUE(Write(0xC0, SettingsPayload(420, 420)));
  const std::pair<uint8_t, uint8_t> requests[] = {
      {0xE3, 0xE4}, {0xE8, 0xE9}, {0xEA, 0xEB}, {0xEC, 0xEE}};
  std::vector<double> means;
  // Each header request has its own acknowledgement request, so the pairs must stay matched.
  for (const auto& [header_request, ack] : requests) {
    const auto header = Read(header_request, 6);
    ASSERT_TRUE(header);
    EXPECT_GT((*header)[2] | (*header)[3] << 8, 440) << "a finger lies on the sensor";
    const auto frame = Frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), kFrameBytes);
    means.push_back(Mean(*frame));
    // The XOR flips four bits, so this byte can never equal the header's. It must be refused
    // without spoiling the right one sent next.
    EXPECT_FALSE(Write(ack, {static_cast<uint8_t>((*header)[0] ^ 0x55)}));
    EXPECT_TRUE(Write(ack, {(*header)[0]}));
  }
  // Frame 1 has no script: its share of the host's 420.
  const double first = 420 * kLiveIllumination[0];
  EXPECT_GT(means[0], means[1]);
  EXPECT_GT(means[1], means[2]);
  EXPECT_GT(means[2], means[3]);
  // Brightness should follow exposure, so the ratio of the means is compared with 300 over frame
  // 1's share of 420.
  EXPECT_NEAR(means[1] / means[0], 300.0 / first, 0.06);
  EXPECT_EQ(device_->State5().multi_frames, 4u);
  // Scripts change between captures.
  device_->SetMultiExposures({300.0, 300.0, 300.0, 300.0});
  // Starts a new set: its first frame now has a script of 300, the exposure frame 2 had before, so
  // the two means should match.
  ASSERT_TRUE(Read(0xE3, 6));
  EXPECT_NEAR(Mean(*Frame()), means[1], 0.02 * means[1]);
}

// Without scripted exposures the set follows the finger: live skin answers frame 3 darker than
// frame 2, a fake's uniform material at least as bright; both ladders run from frame 4, the
// brightest, down to frame 2 or 3, with frame 1 between.
TEST_F(Type5DeviceTest, MultiExposureSetAnswersAsTheFingersMaterial) {
  for (const FingerKind finger : {FingerKind::kLive, FingerKind::kFlatFake}) {
    SCOPED_TRACE(finger == FingerKind::kLive ? "live" : "fake");
    Type5Options options;
    options.config.script = PresenceScript().Press(1).Hold(100);
    options.finger = finger;
    // Called once per material; the handle moves to the new device, so each pass reads only the
    // finger it has just set.
    Start(options);
    ASSERT_TRUE(Write(0xC0, SettingsPayload(420, 420)));
    std::vector<double> means;
    for (const auto& [header_request, ack] :
         {std::pair<uint8_t, uint8_t>{0xE3, 0xE4}, {0xE8, 0xE9}, {0xEA, 0xEB}, {0xEC, 0xEE}}) {
      const auto header = Read(header_request, 6);
      ASSERT_TRUE(header);
      const auto frame = Frame();
      ASSERT_TRUE(frame);
      means.push_back(Mean(*frame));
      ASSERT_TRUE(Write(ack, {(*header)[0]}));
    }
    EXPECT_GT(means[3], means[0]);
    EXPECT_GT(means[0], std::max(means[1], means[2]));
    // Only the order of frames 2 and 3 tells the two materials apart; the checks above hold for
    // both.
    if (finger == FingerKind::kLive) {
      EXPECT_LT(means[2], means[1]);
    } else {
      EXPECT_GT(means[2], means[1]);
    }
  }
}

// A rule lets `skip` requests through and then refuses `times` of them: with 2 and 1, the third
// request fails and the fourth passes again.
TEST_F(Type5DeviceTest, ScriptedFailuresRefuseTheChosenRequestsOnly) {
  Start();
  for (uint8_t request : {0xE2, 0xE1}) {
    device_->FailRequest(request, /*skip=*/2, /*times=*/1);
    EXPECT_TRUE(Read(request, 6));
    EXPECT_TRUE(Read(request, 6));
    EXPECT_FALSE(Read(request, 6)) << int(request);
    EXPECT_TRUE(Read(request, 6));
  }
  // A count of -1 keeps failing until another rule replaces it, and a count of 0 ends the
  // failures.
  device_->FailRequest(0xC0, 0, -1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Write(0xC0, SettingsPayload(600, 160)));
  device_->FailRequest(0xC0, 0, 0);
  EXPECT_TRUE(Write(0xC0, SettingsPayload(600, 160)));
  EXPECT_EQ(device_->refused_requests(), 0u) << "scripted failures are not shape refusals";
}

TEST_F(Type5DeviceTest, FingerFramesPassTheHostsBandRuleAndEmptyFramesDoNot) {
  Type5Options options;
  options.config.script = PresenceScript().Empty(3).Hold(1);
  Start(options);
  const sim::frame_pair::testing::Band centre{184, 80, 23};
  // The reference, then the two exposures the hosts alternate while they
  // look for a finger (a fifth of the reference and 1.665 times it).
  for (const auto& [reference, working] :
       {std::pair<uint16_t, uint16_t>{600, 600}, {600, 120}, {600, 999}}) {
    ASSERT_TRUE(Write(0xC0, SettingsPayload(reference, working)));
    // Restarts the script for each exposure, so the first A frame is empty and the second shows
    // the finger, whatever was read before.
    device_->SetScript(PresenceScript().Empty(1).Hold(1));
    const auto empty = HeaderAndFrame(0xE2);
    const auto finger = HeaderAndFrame(0xE2);
    ASSERT_TRUE(empty && finger);
    using sim::frame_pair::testing::BandScore;
    const int empty_score = BandScore(empty->frame, kRawWidth, kRawHeight, centre);
    const int finger_score = BandScore(finger->frame, kRawWidth, kRawHeight, centre);
    // Empty frames must stay under 240 and finger frames reach 800, so the two limits leave a wide
    // gap rather than meeting at one value.
    EXPECT_LT(empty_score, 4 * 60) << "working " << working;
    // The start bands below and above the centre stay empty too.
    for (const int top : {312, 56})
      EXPECT_LT(BandScore(empty->frame, kRawWidth, kRawHeight, {top, 80, 23}), 4 * 60) << top;
    EXPECT_GE(finger_score, 4 * 200) << "working " << working;
  }
  // A stuck sensor's uniform frames: every sample a dark point.
  device_->SetStuckSensor(128);
  const auto stuck = HeaderAndFrame(0xE2);
  ASSERT_TRUE(stuck);
  EXPECT_TRUE(
      std::all_of(stuck->frame.begin(), stuck->frame.end(), [](uint8_t v) { return v == 128; }));
  device_->SetStuckSensor(std::nullopt);
  const auto again = HeaderAndFrame(0xE1);
  ASSERT_TRUE(again);
  const uint8_t first = again->frame[0];
  EXPECT_FALSE(std::all_of(again->frame.begin(), again->frame.end(),
                           [first](uint8_t v) { return v == first; }));
}

// Opens the plugged device through the transport, with no raw handle. If SetUp fails, gtest does
// not run the test body, so the tests can rely on an open device.
class Type5TransportTest : public Type5DeviceTest {
 protected:
  void SetUp() override {
    Start({}, /*raw=*/false);
    ASSERT_EQ(usb_.Open(0, kProductId), 1);
  }
  // One streaming pass as the transport sends it; false at the first failure.
  bool Pass(Bytes& a, Bytes& n) {
    uint8_t header[6];
    const uint8_t capturing = 0x04;
    // Both buffers get their full size first, because the transport writes through a plain
    // pointer; they also hold no bytes from an earlier pass.
    a.assign(kFrameBytes, 0), n.assign(kFrameBytes, 0);
    if (usb_.ControlWrite(0xC2, &capturing, 1) != 1) return false;
    if (usb_.ControlRead(0xE2, header, 6) != 1) return false;
    const int a_ok = usb_.BulkRead1(a.data(), kFrameBytes, 300);
    // The acknowledgement is sent even when the bulk read failed, and only then does the pass
    // report failure, so the device is not left waiting for it.
    if (usb_.ControlWrite(0xEF, header, 1) != 1 || a_ok != 1) return false;
    const Bytes s = SettingsPayload(600, 160);
    if (usb_.ControlWrite(0xC0, s.data(), 15) != 1) return false;
    if (usb_.ControlWrite(0xC2, &capturing, 1) != 1) return false;
    if (usb_.ControlRead(0xE1, header, 6) != 1) return false;
    const int n_ok = usb_.BulkRead1(n.data(), kFrameBytes, 300);
    // The write stands first in the condition, so the N frame too is acknowledged whether or not
    // its bytes arrived.
    return usb_.ControlWrite(0xEF, header, 1) == 1 && n_ok == 1;
  }

  // Can use bus_ here because the base fixture's members are built before this class's.
  transport::CDkUSmartUSB usb_{nullptr, 1, platform::usb::DeviceManager::Create(bus_)};
};

TEST_F(Type5TransportTest, TheTransportsRequestsPassUnrefused) {
  Bytes a, n;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Pass(a, n));
  EXPECT_EQ(device_->refused_requests(), 0u);
  EXPECT_EQ(device_->State().ef_mismatches, 0u);
  const auto requests = bus_->Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    // Bulk transfers carry no setup packet to check.
    if (r.kind != RequestKind::kControl) continue;
    EXPECT_EQ(r.setup.value, r.setup.IsIn() ? 2 : 1);
    EXPECT_EQ(r.setup.index, r.setup.IsIn() ? 8 : 0);
  }
}

// Each rule hits once, so the pass after it shows that neither the transport nor the device stays
// stuck. The disconnect comes last because nothing works after it.
TEST_F(Type5TransportTest, BusFaultsReachTheTransport) {
  Bytes a, n;
  struct Case {
    const char* name;
    FaultRule rule;
  };
  const Case cases[] = {
      {"stalled status", {RequestKind::kControl, {}, 0xE2, FaultKind::kStall, 0, 1, 0}},
      {"timed-out A frame", {RequestKind::kBulkIn, 0x81, {}, FaultKind::kTimeout, 0, 1, 0}},
      {"short A frame", {RequestKind::kBulkIn, 0x81, {}, FaultKind::kShortTransfer, 0, 1, 1000}},
      {"stalled settings", {RequestKind::kControl, {}, 0xC0, FaultKind::kStall, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    bus_->InjectFault(id_, c.rule);
    EXPECT_FALSE(Pass(a, n)) << c.name;
    EXPECT_TRUE(Pass(a, n)) << c.name << ": the next pass is whole again";
  }
  // The first 1 lets the A frame through, so the fault falls on the N frame, the second bulk read
  // of the pass.
  bus_->InjectFault(id_, {RequestKind::kBulkIn, 0x81, {}, FaultKind::kDisconnect, 1, 1, 0});
  EXPECT_FALSE(Pass(a, n)) << "unplugged during the N frame";
  EXPECT_FALSE(Pass(a, n));
  EXPECT_EQ(usb_.Open(0, kProductId), 0);
}

TEST_F(Type5TransportTest, ScriptedFailingRequestsReachTheTransport) {
  Bytes a, n;
  // These requests each occur once in a pass, so skipping one request means the first pass
  // succeeds, the second fails and the third recovers. 0xC2 is sent twice a pass and would not
  // line up this way.
  for (uint8_t request : {0xE2, 0xC0, 0xE1}) {
    device_->FailRequest(request, 1, 1);
    EXPECT_TRUE(Pass(a, n)) << int(request);
    EXPECT_FALSE(Pass(a, n)) << int(request);
    EXPECT_TRUE(Pass(a, n)) << int(request);
  }
}

// Looks both scanners up by name, then creates each to see that the product ID in the entry
// matches the device's descriptor and that the given serial reaches it.
TEST(Type5RegistryTest, BuiltInSimulatorsMakeBothFramePairScanners) {
  sim::registry::SimulatorRegistry registry;
  // At least two, so registering more built-in simulators does not break the test.
  EXPECT_GE(sim::registry::RegisterBuiltInSimulators(registry), 2);
  platform::FakeClock clock;
  for (const auto& [name, code, product] :
       {std::tuple{"type5", 1005, 0x0407}, {"type7", 1008, 0x0408}}) {
    const auto* entry = registry.Find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->type_code, code);
    EXPECT_EQ(entry->product_id, product);
    const auto device = registry.Create(name, {&clock, "S-1", 3});
    ASSERT_NE(device, nullptr) << name;
    EXPECT_EQ(device->Descriptor().product_id, product);
    EXPECT_EQ(device->Descriptor().serial, "S-1");
  }
}

}  // namespace
}  // namespace sim::type5
