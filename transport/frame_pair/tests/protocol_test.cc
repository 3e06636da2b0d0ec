// The frame-pair request table and its encoders and decoders against the
// golden vectors written from the protocol description (the virtual
// scanners replay the same vectors in sim/frame_pair/tests).
#include "transport/frame_pair/protocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "transport/frame_pair/tests/protocol_golden_vectors.h"

namespace transport::frame_pair {
namespace {

using Bytes = std::vector<uint8_t>;

// The encoders return arrays of different sizes; as vectors they fit one field and compare
// directly with the golden data.
template <size_t N>
Bytes AsBytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// Only the reference pair and the working value vary between the golden vectors. The working byte
// is 0 here, so a caller that needs another one sets it afterwards.
SensorSettings KitSettings(uint16_t reference, uint8_t reference_byte, uint16_t working) {
  SensorSettings s;
  s.reference = {reference, reference_byte};
  s.working = {working, 0};
  s.third = {1024, 32};
  s.fourth = {1024, 8};
  s.fifth = {1023, 0};
  return s;
}

// How the host builds each golden request: its table entry and, for a
// write, the payload its encoders give.
struct HostRequest {
  // Not owned: it points into the protocol's tables, which must outlive the map.
  const RequestSpec* entry;
  // Empty for reads, and for acknowledgements that echo a header's tag, since that byte is known
  // only once the header has been read.
  Bytes data;
};

// The keys must equal the golden vectors' names letter for letter. A key entered twice would go
// unnoticed here, because a map built from a list keeps one entry per key.
std::map<std::string, HostRequest> HostRequests() {
  namespace r = request;
  SensorSettings table = KitSettings(600, 3, 855);
  // KitSettings leaves this byte at 0; the exposure-table vector carries 1 beside the working
  // value 855.
  table.working.byte = 1;
  return {
      {"settings 600/160",
       {&r::kSettings, AsBytes(EncodeSensorSettings(KitSettings(600, 0, 160)))}},
      {"settings 600/160 scaled 0.666",
       {&r::kSettings, AsBytes(EncodeSensorSettings(KitSettings(600, 0, 160), 0.666f))}},
      {"settings 230 gain 7/80",
       {&r::kSettings, AsBytes(EncodeSensorSettings(KitSettings(230, 7, 80)))}},
      {"settings from an exposure table", {&r::kSettings, AsBytes(EncodeSensorSettings(table))}},
      {"sensor flags (0, 1, 1, 0, 0)",
       {&r::kSensorFlags, {EncodeSensorFlags({false, true, true, false, false})}}},
      {"sensor flags all five",
       {&r::kSensorFlags, {EncodeSensorFlags({true, true, true, true, true})}}},
      {"sensor flags off", {&r::kSensorFlags, {EncodeSensorFlags({})}}},
      {"window origin (300, 258)", {&r::kWindowOrigin, AsBytes(EncodeWindowOrigin(300, 258))}},
      {"window origin (32, 16)", {&r::kWindowOrigin, AsBytes(EncodeWindowOrigin(32, 16))}},
      {"link speed", {&r::kUsbSpeed, {}}},
      {"read device info", {&r::kReadInfo, {}}},
      {"read ID block", {&r::kReadIdBlock, {}}},
      {"guard open", {&r::kGuard, {1}}},
      {"write device info", {&r::kWriteInfo, {0x05, 0x02}}},
      {"guard close", {&r::kGuard, {0}}},
      {"EEPROM record at 48, 32 bytes", {&r::kEepromSetUp, AsBytes(EncodeEepromRecord(48, 32))}},
      {"EEPROM data, 32 bytes", {&r::kEepromData, {}}},
      {"EEPROM record at 255, 1 byte", {&r::kEepromSetUp, AsBytes(EncodeEepromRecord(255, 1))}},
      {"EEPROM data, 1 byte", {&r::kEepromData, {}}},
      {"status", {&r::kStatus, {}}},
      {"long status", {&r::kLongStatus, {}}},
      {"CC mode on", {&r::kModeCC, {1}}},
      {"C4 start", {&r::kC4, {0}}},
      {"C4 stop", {&r::kC4, {1}}},
      {"CA values", {&r::kReadCA, {}}},
      {"register 3 := 0", {&r::kWriteRegister, AsBytes(EncodeRegisterWrite(3, 0))}},
      {"register 5 := 253", {&r::kWriteRegister, AsBytes(EncodeRegisterWrite(5, 253))}},
      {"stream mode on", {&r::kStreamMode, {1}}},
      {"memory address 96", {&r::kMemoryAddress, {96}}},
      {"memory read, 1 byte", {&r::kMemoryRead, {}}},
      {"cropped mode on (type 6)", {&r::kCroppedMode, {1}}},
      {"window placement for (0, 0)", {&r::kWindowPlacement, AsBytes(EncodeWindowPlacement(0, 0))}},
      {"window placement for (120, 40)",
       {&r::kWindowPlacement, AsBytes(EncodeWindowPlacement(120, 40))}},
      {"cropped mode (type 7)", {&r::kCroppedModeQuery, {}}},
      {"A status", {&r::kStatusA, {}}},
      {"frame done echoing the A tag", {&r::kFrameDone, {}}},
      {"frame done with 0", {&r::kFrameDone, {0}}},
      {"N header", {&r::kHeaderN, {}}},
      {"frame done echoing the N tag", {&r::kFrameDone, {}}},
      {"multi header 1", {&kMultiExposureRequests[0].header, {}}},
      {"multi ack 1", {&kMultiExposureRequests[0].ack, {}}},
      {"multi header 2", {&kMultiExposureRequests[1].header, {}}},
      {"multi ack 2", {&kMultiExposureRequests[1].ack, {}}},
      {"multi header 3", {&kMultiExposureRequests[2].header, {}}},
      {"multi ack 3", {&kMultiExposureRequests[2].ack, {}}},
      {"multi header 4", {&kMultiExposureRequests[3].header, {}}},
      {"multi ack 4", {&kMultiExposureRequests[3].ack, {}}},
  };
}

// The length stands in the last two setup bytes, low byte first, as USB orders it: 0x0F, 0x00 is
// 15. The values inside the payloads go high byte first instead.
uint16_t SetupLength(const std::array<uint8_t, 8>& setup) {
  return static_cast<uint16_t>(setup[6] | setup[7] << 8);
}

TEST(FramePairProtocolTest, HostRequestsGiveTheGoldenSetupAndPayloadBytes) {
  const auto host = HostRequests();
  // Collects the names met, so that the end of the test can tell whether some host encoding was
  // left without a vector.
  std::set<std::string> seen;
  for (const auto& golden : frame_pair_golden::RequestVectors()) {
    SCOPED_TRACE(golden.name);
    seen.insert(golden.name);
    const auto it = host.find(golden.name);
    // ASSERT leaves the test at once, so the iterator is not dereferenced when the name is
    // unknown.
    ASSERT_NE(it, host.end()) << "no host encoding for this vector";
    const RequestSpec& entry = *it->second.entry;
    const uint16_t length = SetupLength(golden.setup);
    // The length is taken from the golden packet itself, so this comparison proves the other setup
    // fields; AllowsLength on the next line is what ties the length to the table entry.
    EXPECT_EQ(EncodeSetup(entry, length), golden.setup);
    EXPECT_TRUE(entry.AllowsLength(length));
    EXPECT_EQ(it->second.data, golden.data);
    // Reads have no payload to measure, and an echoing acknowledgement has a length of its own but
    // no fixed byte in the vector, so both are left out.
    if (entry.direction == Direction::kOut && !golden.echoes_tag) {
      EXPECT_EQ(golden.data.size(), length) << "a write's data fill its stage";
    }
    // The table finds the request by what the wire shows.
    const Direction direction = (golden.setup[0] & 0x80) != 0 ? Direction::kIn : Direction::kOut;
    // Looks the entry up from code, direction and length alone, as a receiver would. Comparing
    // code, direction and name afterwards shows that no other entry answers to the same packet
    // first.
    const RequestSpec* found = FindRequest(golden.setup[1], direction, length);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->code, entry.code);
    EXPECT_EQ(found->direction, entry.direction);
    EXPECT_STREQ(found->name, entry.name);
  }
  // Each name in seen was found in host, so equal sizes mean that the two sets of names are the
  // same.
  EXPECT_EQ(seen.size(), host.size()) << "every host encoding has its golden vector";
}

TEST(FramePairProtocolTest, DecodersReadTheGoldenAnswers) {
  // Keyed by the golden answer's name; each function gets the raw answer bytes and makes its own
  // expectations on them.
  std::map<std::string, std::function<void(const Bytes&)>> checks = {
      {"type-5 status",
       [](const Bytes& a) {
         // A span of fixed extent requires the count to equal that extent, so the literal 24 and
         // kStatusBytes have to change together.
         const DeviceStatus s = DecodeStatus(std::span<const uint8_t, kStatusBytes>(a.data(), 24));
         EXPECT_EQ(s, (DeviceStatus{false, true, 32, 16}));
       }},
      {"CA values 0x0123, 0x0456",
       [](const Bytes& a) {
         const std::span<const uint8_t, kHeaderBytes> answer(a.data(), kHeaderBytes);
         EXPECT_EQ(DecodeFrameHeader(answer), (FrameHeader{0, 0x0123, 0x0456}));
         EXPECT_EQ(HeaderRecordBytes(answer), (std::array<uint8_t, 4>{0x01, 0x23, 0x04, 0x56}));
       }},
      {"header tag 0x2A, 0x1234, 0x5678",
       [](const Bytes& a) {
         const std::span<const uint8_t, kHeaderBytes> answer(a.data(), kHeaderBytes);
         EXPECT_EQ(DecodeFrameHeader(answer), (FrameHeader{0x2A, 0x1234, 0x5678}));
         // The record form drops the tag and puts both values high byte first: 0x1234 and 0x5678
         // become 12 34 56 78.
         EXPECT_EQ(HeaderRecordBytes(answer), (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
       }},
      {"type-7 status, finger",
       [](const Bytes& a) {
         EXPECT_TRUE(StatusReportsFinger(std::span<const uint8_t, kHeaderBytes>(a.data(), 6)));
       }},
      {"type-7 status, no finger",
       [](const Bytes& a) {
         EXPECT_FALSE(StatusReportsFinger(std::span<const uint8_t, kHeaderBytes>(a.data(), 6)));
       }},
  };
  for (const auto& golden : frame_pair_golden::AnswerVectors()) {
    SCOPED_TRACE(golden.name);
    const auto check = checks.find(golden.name);
    ASSERT_NE(check, checks.end()) << "no decoding for this answer";
    const uint16_t length = SetupLength(golden.setup);
    // Must come before the decoding: the checks build spans from a bare pointer and a fixed count,
    // which would run past the end of a shorter answer.
    ASSERT_EQ(golden.answer.size(), length);
    const RequestSpec* entry = FindRequest(golden.setup[1], Direction::kIn, length);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(EncodeSetup(*entry, length), golden.setup);
    check->second(golden.answer);
  }
}

// The status decoder's other readings, beside the golden default.
TEST(FramePairProtocolTest, StatusDecodesModeAndAutoCaptureBits) {
  struct Case {
    const char* why;
    uint8_t byte0, byte1;
    bool mode_on, auto_supported;
  };
  // 0x7F sets all bits but the top one and still reads as on, while 0x80 sets only the top one and
  // reads as off. For byte 1, the row with 2 tells a test for exactly 1 from a test for nonzero.
  const Case cases[] = {
      {"bit 7 clear: the CC state is on", 0x00, 0, true, true},
      {"other bits of byte 0 do not count", 0x7F, 0, true, true},
      {"byte 1 of 1 refuses automatic capture", 0x80, 1, false, false},
      {"only 1 refuses it", 0x80, 2, false, true},
  };
  for (const Case& c : cases) {
    // Zeroed anew for each case, so no byte carries over from the row before.
    std::array<uint8_t, kStatusBytes> answer{};
    answer[0] = c.byte0;
    answer[1] = c.byte1;
    // Both coordinates are high byte first. 0xFFFE has to come back as 65534, which a signed
    // 16-bit reading would turn into -2.
    answer[5] = 0x01, answer[6] = 0x02, answer[7] = 0xFF, answer[8] = 0xFE;
    const DeviceStatus s = DecodeStatus(answer);
    EXPECT_EQ(s.mode_on, c.mode_on) << c.why;
    EXPECT_EQ(s.auto_capture_supported, c.auto_supported) << c.why;
    EXPECT_EQ(s.window_x, 0x0102) << c.why;
    EXPECT_EQ(s.window_y, 0xFFFE) << c.why;
  }
}

TEST(FramePairProtocolTest, WindowPlacementClampsEachCoordinateToTheSensor) {
  struct Case {
    int x, y;
    std::array<uint8_t, 2> expected;
  };
  // The placement is x + 22 held to 0..64 and y + 16 held to 0..40. (42, 24) lands exactly on the
  // upper ends and (43, 25) is the first point past them; (10, 3) gives (32, 19) unclamped. The
  // clamp has to precede the narrowing to a byte: -118 + 22 = -96 would otherwise wrap to 160.
  const Case cases[] = {
      {0, 0, {22, 16}},   {-22, -16, {0, 0}},  {-118, -108, {0, 0}}, {42, 24, {64, 40}},
      {43, 25, {64, 40}}, {120, 40, {64, 40}}, {10, 3, {32, 19}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeWindowPlacement(c.x, c.y), c.expected) << c.x << "," << c.y;
}

// Moved here with the payload encoder: the scale touches values only.
TEST(SensorSettingsTest, EncodesBigEndianValuesAndScalesOnlyValues) {
  SensorSettings s;
  s.reference = {600, 0};
  s.working = {160, 0};
  s.third = {1024, 32};
  s.fourth = {1024, 8};
  s.fifth = {1023, 0};
  // Five groups of three bytes, a 16-bit value and then its single byte: 600 is 0x0258, 160 is
  // 0x00A0, 1023 is 0x03FF.
  const std::array<uint8_t, 15> plain = {0x02, 0x58, 0,    0x00, 0xA0, 0,    0x04, 0x00,
                                         32,   0x04, 0x00, 8,    0x03, 0xFF, 0};
  EXPECT_EQ(EncodeSensorSettings(s), plain);
  // The cropped window: 399, 106, 681, 681, 681 (truncated), bytes kept.
  const std::array<uint8_t, 15> scaled = {0x01, 0x8F, 0,    0x00, 0x6A, 0,    0x02, 0xA9,
                                          32,   0x02, 0xA9, 8,    0x02, 0xA9, 0};
  // Truncation matters here: 600 x 0.666 = 399.6 gives 399, 160 gives 106.56 and so 106, and 1024
  // gives 681.98 and so 681. Rounding would yield 400, 107 and 682.
  EXPECT_EQ(EncodeSensorSettings(s, 0.666f), scaled);
}

TEST(FramePairProtocolTest, TableHoldsEachRequestOnceWithItsVendorSetup) {
  // Each length an entry accepts becomes a key of its own, so a range of 1 to 32 takes 32 keys and
  // an overlap shows as a refused insertion.
  std::set<std::tuple<uint8_t, Direction, uint16_t>> shapes;
  for (const RequestSpec& entry : kRequestTable) {
    SCOPED_TRACE(entry.name);
    EXPECT_LE(entry.min_length, entry.max_length);
    EXPECT_NE(entry.users, 0) << "a request nobody sends";
    // No two entries accept one setup packet: the lengths of entries with
    // one code and direction do not overlap.
    for (uint16_t n = entry.min_length; n <= entry.max_length; ++n)
      EXPECT_TRUE(shapes.insert({entry.code, entry.direction, n}).second) << "length " << n;
    // Both values mark a vendor request addressed to the device; the top bit, set in 0xC0 and
    // clear in 0x40, means that data flow to the host.
    const SetupWords& w = entry.Words();
    if (entry.direction == Direction::kIn)
      EXPECT_EQ(w.request_type, 0xC0);
    else
      EXPECT_EQ(w.request_type, 0x40);
  }
  // Equal neighbours are allowed, because one code may have several rows that differ in direction
  // or length.
  for (size_t i = 1; i < kRequestTable.size(); ++i)
    EXPECT_LE(kRequestTable[i - 1].code, kRequestTable[i].code) << "rows in code order";
  // Each of these three lookups misses by one property: a length between the two accepted ones,
  // the wrong direction with the right length, and a length one above the maximum.
  EXPECT_EQ(FindRequest(0xC5, Direction::kIn, 32), nullptr) << "status is 24 or 64 bytes";
  EXPECT_EQ(FindRequest(0xC0, Direction::kIn, 15), nullptr) << "settings are a write";
  EXPECT_EQ(FindRequest(0xD7, Direction::kIn, 33), nullptr) << "an EEPROM page is 32 bytes";
}

}  // namespace
}  // namespace transport::frame_pair
