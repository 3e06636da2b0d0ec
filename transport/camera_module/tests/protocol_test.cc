// The camera-module request table and its encoders and decoders against byte
// vectors written from the modules' request description, and the requests the
// transports send to the virtual module (written from the same description,
// without this table) against the table.
#include "transport/camera_module/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "transport/camera_module/dk_u400_tq.h"
#include "transport/camera_module/dk_u410_tq.h"
#include "transport/camera_module/dk_u500_tq.h"
#include "transport/camera_module/tests/camera_module_fixture.h"

namespace transport::camera_module {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the request table, encoders and decoders as plain functions against bytes written out by
// hand, with no bus involved. The fixture tests at the end then go the other way: they plug a
// simulated module, drive each of the three transports through its calls, and compare what the bus
// recorded with the same table. A wrong table row and a transport that strays from the table
// therefore both fail here. The array-to-vector helper lets encoders with results of different
// lengths share one case type.
template <size_t N>
Bytes AsBytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// Equal sizes, a hit for each row and distinct codes together prove that the table holds exactly
// these rows, so a new request must be added in both places.
TEST(CameraModuleProtocolTest, RequestTableMatchesTheDescription) {
  struct Row {
    uint8_t code;
    Direction direction;
    int length;
    uint8_t modules;
  };
  // Code, direction, data-stage length and the modules that know it, as the
  // request tables of the type-2 module and of the type-3/type-4 modules give them.
  const Row rows[] = {
      {0xC2, Direction::kOut, 1, kAllModules},
      {0xC3, Direction::kOut, 2, kAllModules},
      {0xC4, Direction::kOut, 1, kType3Module},
      {0xC5, Direction::kIn, 1, kType3Module},
      {0xC6, Direction::kOut, 1, kAllModules},
      {0xC7, Direction::kIn, 2, kAllModules},
      {0xC8, Direction::kOut, 32, kAllModules},
      {0xC9, Direction::kIn, 32, kAllModules},
      {0xCB, Direction::kOut, 2, kType2Module},
      {0xCC, Direction::kOut, 1, kType3Module},
      {0xCD, Direction::kOut, 1, kType2Module},
      {0xD1, Direction::kIn, 1, kAllModules},
      {0xD3, Direction::kOut, 1, kType2Module | kType3Module},
      {0xD4, Direction::kOut, 12, kType2Module},
      {0xD5, Direction::kOut, 2, kAllModules},
      {0xD8, Direction::kOut, kVariableLength, kType3Module | kType4Module},
      {0xD9, Direction::kIn, kVariableLength, kType3Module | kType4Module},
      {0xDB, Direction::kIn, 12, kType3Module},
      {0xE1, Direction::kOut, 1, kType4Module},
  };
  // Fatal, because with differing sizes the row-by-row comparison could pass while the table holds
  // an entry not listed here.
  ASSERT_EQ(std::size(rows), kRequests.size());
  std::set<uint8_t> codes;
  for (const Row& row : rows) {
    // The braces turn the code into an int; streamed as a uint8_t it would print as a character.
    SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << int{row.code});
    const std::optional<RequestSpec> entry = FindRequest(row.code);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(Code(entry->request), row.code);
    EXPECT_EQ(entry->direction, row.direction);
    EXPECT_EQ(entry->length, row.length);
    EXPECT_EQ(entry->modules, row.modules);
    EXPECT_FALSE(entry->name.empty());
    // Guards the rows above: a code repeated there would keep the count right while hiding a table
    // entry that no row covers.
    EXPECT_TRUE(codes.insert(row.code).second) << "listed twice";
  }
  // Codes of the neighbouring families are not this family's.
  for (uint8_t unknown : {0x00, 0xC0, 0xCA, 0xDA, 0xE2, 0xEF}) {
    EXPECT_FALSE(FindRequest(unknown).has_value()) << int{unknown};
  }
  // The table can be read at compile time.
  static_assert(FindRequest(0xD4)->length == 12);
  static_assert(!FindRequest(0x42).has_value());
}

// The polarities differ between module types and are easy to swap: sensor on is 1 for type 2 but 0
// for types 3 and 4, and a type-2 frame request sends 0 for the full window. Flags given as any
// int are reduced to 0 or 1, so 7 and -3 both become 1.
TEST(CameraModuleProtocolTest, EncodersGiveTheDescribedDataStages) {
  struct Case {
    const char* reason;
    Bytes encoded;
    Bytes expected;
  };
  // A window is four big-endian 16-bit numbers, a 24-bit big-endian exposure and the mode byte, 12
  // bytes in all as 0xD4 requires. For example 640 is 0x0280, giving 02 80, and 600000 is
  // 0x0927C0, giving 09 27 C0. An EEPROM record likewise puts the high address byte first: 0x1FE0
  // gives 1F E0, followed by the length 32 as 0x20.
  const Case cases[] = {
      {"register write: number, value", AsBytes(EncodeRegisterWrite(0x30, 5)), {0x30, 0x05}},
      {"register write from a table row",
       AsBytes(EncodeRegisterWrite(RegisterWrite{119, 2})),
       {119, 2}},
      {"type-2 sensor on is 1", AsBytes(EncodeType2SensorSwitch(1)), {1}},
      {"type-2 sensor off is 0", AsBytes(EncodeType2SensorSwitch(0)), {0}},
      {"type-3/4 sensor on is 0", AsBytes(EncodeSensorSwitch(true)), {0}},
      {"type-3/4 sensor off is 1", AsBytes(EncodeSensorSwitch(false)), {1}},
      {"type-2 frame request, full window", AsBytes(EncodeType2FrameRequest(1)), {0}},
      {"type-2 frame request, half window", AsBytes(EncodeType2FrameRequest(0)), {1}},
      {"type-3/4 frame request", AsBytes(EncodeFrameRequest()), {0}},
      {"CB arguments as 0 or 1", AsBytes(EncodeRequestCB(7, 0)), {1, 0}},
      {"CB second argument", AsBytes(EncodeRequestCB(0, -3)), {0, 1}},
      {"CD one byte", AsBytes(EncodeRequestCD()), {0}},
      {"D3 is 1", AsBytes(EncodeRequestD3()), {1}},
      {"capture on", AsBytes(EncodeCaptureEnable(5)), {1}},
      {"capture off", AsBytes(EncodeCaptureEnable(0)), {0}},
      {"link mark on a high-speed link", AsBytes(EncodeLinkMark(1)), {1}},
      {"link mark otherwise", AsBytes(EncodeLinkMark(0)), {0}},
      {"link mark of an odd answer", AsBytes(EncodeLinkMark(2)), {0}},
      {"full window, high-speed exposure 600000",
       AsBytes(EncodeWindow({0, 0, 640, 480, 600000, 1})),
       {0x00, 0x00, 0x00, 0x00, 0x02, 0x80, 0x01, 0xE0, 0x09, 0x27, 0xC0, 0x01}},
      {"half window, full-speed exposure 200000",
       AsBytes(EncodeWindow({160, 120, 320, 240, 200000, 0})),
       {0x00, 0xA0, 0x00, 0x78, 0x01, 0x40, 0x00, 0xF0, 0x03, 0x0D, 0x40, 0x00}},
      {"type-4 EEPROM record: high byte 0, one byte",
       AsBytes(EncodeEepromRecord(0x0D, 1)),
       {0xAE, 0x00, 0x0D, 0x01}},
      {"type-3 EEPROM record: 13-bit address, a 32-byte piece",
       AsBytes(EncodeEepromRecord(0x1FE0, 32)),
       {0xAE, 0x1F, 0xE0, 0x20}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.reason;
}

// Both sides pass through EncodeWindow, so this checks only which fields are chosen; the byte
// layout is pinned by the encoder test. The link speed picks the exposure, 600000 or 200000, and
// the mode picks the window. The half window is centred: 160 + 320 + 160 = 640 and 120 + 240 + 120
// = 480.
TEST(CameraModuleProtocolTest, Type2WindowsFollowModeAndLinkSpeed) {
  const auto as_bytes = [](int mode, bool high_speed) {
    return AsBytes(EncodeWindow(Type2Window(mode, high_speed)));
  };
  EXPECT_EQ(as_bytes(1, true), AsBytes(EncodeWindow({0, 0, 640, 480, 600000, 1})));
  EXPECT_EQ(as_bytes(1, false), AsBytes(EncodeWindow({0, 0, 640, 480, 200000, 1})));
  EXPECT_EQ(as_bytes(0, true), AsBytes(EncodeWindow({160, 120, 320, 240, 600000, 0})));
  // Any mode but 1 is the half window.
  EXPECT_EQ(as_bytes(7, false), AsBytes(EncodeWindow({160, 120, 320, 240, 200000, 0})));
}

TEST(CameraModuleProtocolTest, TwoPipeFramesInterleaveSixtyFourBytePieces) {
  // Four pieces of pixels: the first pipe brings pieces 0 and 2 and then the
  // trailer, the second pieces 1 and 3.
  constexpr size_t kPixels = 4 * 64;
  // With 256 pixel bytes the first pipe carries 128 + 64 = 192 bytes and the second 128, which
  // makes a frame of 320 bytes with the trailer at offset 256.
  Bytes first(kPixels / 2 + 64), second(kPixels / 2);
  for (size_t i = 0; i < 64; ++i) {
    // Each pixel piece has its own fill value, so a swapped piece shows up, and the trailer counts
    // 0 to 63, so a shifted trailer does too.
    first[i] = 0xA0, first[64 + i] = 0xA2, first[128 + i] = static_cast<uint8_t>(i);
    second[i] = 0xB1, second[64 + i] = 0xB3;
  }
  // No input byte is 0xEE, so any byte left unwritten would fail the comparisons below.
  Bytes frame(kPixels + 64, 0xEE);
  ASSERT_TRUE(DecodeTwoPipeFrame(first, second, kPixels, frame));
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(frame[i], 0xA0);
    EXPECT_EQ(frame[64 + i], 0xB1);
    EXPECT_EQ(frame[128 + i], 0xA2);
    EXPECT_EQ(frame[192 + i], 0xB3);
    EXPECT_EQ(frame[256 + i], i) << "the trailer after the first pipe's share";
  }
  // A share or a frame too short for its part is refused before anything is written.
  struct Short {
    const char* reason;
    size_t first, second, frame;
  };
  // The first two rows are one byte below the least size, 191 for 192 and 127 for 128, which pins
  // the exact limit. The last gives a frame of 256 bytes, enough for the pixels but not for the 64
  // trailer bytes.
  for (const Short& c :
       {Short{"first pipe without its trailer", kPixels / 2 + 63, kPixels / 2, kPixels + 64},
        Short{"second pipe short", kPixels / 2 + 64, kPixels / 2 - 1, kPixels + 64},
        Short{"no room for the trailer", kPixels / 2 + 64, kPixels / 2, kPixels}}) {
    Bytes out(c.frame, 0xEE);
    EXPECT_FALSE(DecodeTwoPipeFrame(std::span(first).first(c.first),
                                    std::span(second).first(c.second), kPixels, out))
        << c.reason;
    // The buffer must still hold nothing but its fill, so a refusal can't leave half a frame
    // behind. The cast matches the signed result of std::count.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xEE), static_cast<long>(out.size())) << c.reason;
  }
}

TEST(CameraModuleProtocolTest, ExposureRegisterWrites) {
  using Writes = std::vector<std::pair<int, int>>;
  // Pairs keep the order of the writes in the comparison and let gtest print both numbers when it
  // fails.
  const auto as_pairs = [](const std::array<RegisterWrite, 3>& w) {
    Writes out;
    for (const RegisterWrite& r : w) out.emplace_back(r.reg, r.value);
    return out;
  };
  // Type 2: bits 16-23, 8-15, 0-7 to registers 0x25, 0x26, 0x27.
  EXPECT_EQ(as_pairs(Type2ExposureWrites(0x123456)),
            (Writes{{0x25, 0x12}, {0x26, 0x34}, {0x27, 0x56}}));
  // Type 3: the low two bits, the next eight, the rest.
  EXPECT_EQ(as_pairs(Type3ExposureWrites(200)), (Writes{{4, 0}, {16, 50}, {7, 0}}));
  // 0x0C07 is 3079: its low two bits are 3, 3079 >> 2 is 769 whose low byte is 1, and 3079 >> 10
  // is 3. In the same way 200 above splits into 0, 50 and 0.
  EXPECT_EQ(as_pairs(Type3ExposureWrites(0x0C07)), (Writes{{4, 3}, {16, 1}, {7, 3}}));
  // Type 4: the exposure's low byte, the gain twice.
  EXPECT_EQ(as_pairs(Type4ExposureWrites(0x1BE, 60)), (Writes{{4, 0xBE}, {219, 60}, {220, 60}}));
}

// The two link checks differ on purpose for odd answers: 2 counts as high speed, yet it is not a
// known answer. The layout decoders return an empty optional when the input is too short.
TEST(CameraModuleProtocolTest, DecodersReadTheDescribedLayoutsAndRefuseShortAnswers) {
  EXPECT_TRUE(DecodeHighSpeed(1));
  EXPECT_TRUE(DecodeHighSpeed(2));
  EXPECT_FALSE(DecodeHighSpeed(0));
  EXPECT_TRUE(KnownLinkAnswer(0));
  EXPECT_TRUE(KnownLinkAnswer(1));
  EXPECT_FALSE(KnownLinkAnswer(2));
  EXPECT_FALSE(KnownLinkAnswer(255));

  // Six big-endian 16-bit values, read as unsigned: FF FF becomes 65535 and not -1, and the last
  // pair 01 A4 becomes 420. One byte less than 12 is refused.
  const Bytes status{0x00, 0x01, 0x12, 0x34, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x01, 0xA4};
  EXPECT_EQ(DecodeStatus(status), (std::array<int, 6>{1, 0x1234, 0xFFFF, 0x8000, 0, 420}));
  EXPECT_FALSE(DecodeStatus(std::span(status).first(11)).has_value());
  EXPECT_FALSE(DecodeStatus({}).has_value());

  // Only the first 16 of the 32 bytes are decoded, so 15 is the longest input that must be
  // refused.
  Bytes record(32, 0);
  record[0] = 0x34, record[1] = 0x12;    // little-endian
  record[14] = 0xFF, record[15] = 0x01;  // the eighth value
  record[16] = 0x77;                     // past the eight values: not read
  EXPECT_EQ(DecodeCalibrationRecord(record),
            (std::array<int, 8>{0x1234, 0, 0, 0, 0, 0, 0, 0x01FF}));
  EXPECT_FALSE(DecodeCalibrationRecord(std::span(record).first(15)).has_value());

  // This layout has the opposite byte order to the calibration record above: 01 3F is 0x13F here,
  // while 34 12 was 0x1234 there.
  const Bytes type4{0x00, 0xBE, 0x01, 0x3F, 0x12, 0x34};  // big-endian
  EXPECT_EQ(DecodeType4Calibration(type4), (std::array<int, 3>{0xBE, 0x13F, 0x1234}));
  EXPECT_FALSE(DecodeType4Calibration(std::span(type4).first(5)).has_value());
}

// Every vendor request a transport sends on the virtual module is in the table
// with the direction and the data-stage length it is sent with; the type-2
// vendor-library back end also uses the table's setup words.
class CameraModuleRequestLogTest : public test_support::CameraModuleFixture {
 protected:
  // Walks everything the bus recorded, including the requests sent by Open, since the callers
  // never clear the log. The ASSERT inside returns from this helper only, so the first unknown
  // code ends the walk but not the calling test.
  void ExpectLogMatchesTable(bool cy_usb_setup) {
    int vendor_requests = 0;
    for (const platform::usb::RecordedRequest& r : bus_->Requests()) {
      if (r.kind != platform::usb::RequestKind::kControl) continue;
      // Bits 5 and 6 of the USB request type give its class, and 0x40 there means a vendor
      // request.
      if ((r.setup.request_type & 0x60) != 0x40) continue;  // standard requests of the bus
      ++vendor_requests;
      SCOPED_TRACE(testing::Message() << "request 0x" << std::hex << int{r.setup.request});
      const std::optional<RequestSpec> entry = FindRequest(r.setup.request);
      ASSERT_TRUE(entry.has_value());
      EXPECT_EQ(r.setup.IsIn(), entry->direction == Direction::kIn);
      // The EEPROM requests 0xD8 and 0xD9 have no fixed length in the table, so only their
      // direction is compared.
      if (entry->length != kVariableLength) {
        EXPECT_EQ(r.setup.length, entry->length);
      }
      if (cy_usb_setup) {
        const SetupWords words = CyUsbSetup(entry->direction);
        EXPECT_EQ(r.setup.value, words.value);
        EXPECT_EQ(r.setup.index, words.index);
      }
    }
    // Without a lower bound an empty log would pass, as the loop would have nothing to compare.
    EXPECT_GT(vendor_requests, 5);
  }
};

TEST_F(CameraModuleRequestLogTest, Type2VendorLibraryRequests) {
  Plug(sim::camera_module::Type2Options());
  CDkU400Tq t(nullptr, manager_);
  ASSERT_EQ(t.Open(0), 1);
  uint8_t block[32] = {};
  // The buffer must have room for the trailer after the pixels, or the frame read fails.
  std::vector<uint8_t> frame(CDkU400Tq::kFullBytes + CDkU400Tq::kTrailerBytes);
  EXPECT_EQ(t.SetSensorOn(1), 1);
  EXPECT_EQ(t.ReadFrame(frame.data(), frame.size(), nullptr), 1);
  EXPECT_EQ(t.SetExposure(600000), 1);
  EXPECT_EQ(t.ReadIdBlock(block), 1);
  EXPECT_EQ(t.WriteIdBlock(block), 1);
  EXPECT_EQ(t.ReadDeviceInfo(block), 1);
  EXPECT_EQ(t.WriteDeviceInfo(block), 1);
  ExpectLogMatchesTable(/*cy_usb_setup=*/true);
}

// Reads and writes more than 32 bytes of EEPROM so that the variable-length requests go out in
// several pieces. Writing 36 bytes from 30 crosses the page starts at 32 and 64.
TEST_F(CameraModuleRequestLogTest, Type3Requests) {
  Plug(sim::camera_module::Type3Options());
  CDkU500Tq t(nullptr, manager_, clock_);
  ASSERT_EQ(t.Open(0), 1);
  uint8_t bytes[40] = {};
  int values[8] = {};
  EXPECT_EQ(t.ReadStatusRaw(0, 0, values), 1);
  EXPECT_EQ(t.ReadEeprom(40, bytes, 40), 1);
  EXPECT_EQ(t.WriteEeprom(30, bytes, 36), 1);
  EXPECT_EQ(t.ReadCalibrationAt96(values), 1);
  EXPECT_EQ(t.SetCaptureEnabled(1), 1);
  EXPECT_EQ(t.ReadIdBlock(bytes), 1);
  ExpectLogMatchesTable(/*cy_usb_setup=*/false);
}

// Covers the type-4 path with frames, exposure and gain, EEPROM and device info. The sensor is
// switched on before the frame is read.
TEST_F(CameraModuleRequestLogTest, Type4Requests) {
  Plug(sim::camera_module::Type4Options());
  CDkU410Tq t(nullptr, manager_, clock_);
  ASSERT_EQ(t.Open(0), 1);
  uint8_t bytes[8] = {};
  std::vector<uint8_t> image(CameraModuleTransport::kImageBytes);
  EXPECT_EQ(t.SetSensorOn(1), 1);
  EXPECT_EQ(t.ReadFrame(image.data(), nullptr), 1);
  EXPECT_EQ(t.SetExposureAndGain(190, 60), 1);
  EXPECT_EQ(t.ReadEeprom(0, bytes, 8), 1);
  EXPECT_EQ(t.WriteDeviceInfo(bytes), 1);
  ExpectLogMatchesTable(/*cy_usb_setup=*/false);
}

}  // namespace
}  // namespace transport::camera_module
