// The models' request maps and the exposure table's byte layouts, as tables.
#include <gtest/gtest.h>

#include "diag/quillon/exposure_table.h"
#include "diag/quillon/quillon_requests.h"
#include "transport/frame_pair/protocol.h"

namespace diag::quillon {
namespace {

// The expected bytes sit at the ends of each map's runs and in its gaps, where an off-by-one would
// show. In the kDkR400 map codes 0 to 14 become 0xC1 plus the code, so 14 gives 0xCF. Codes 15 and
// 16 then share 0xD1, and 20 gives 0xD5.
TEST(QuillonRequestMap, EachModelMapsItsLogicalCodes) {
  struct Case {
    RequestMap map;
    int logical;
    // Zero is the expected answer for a code the map has no request for, whether the code falls in
    // a gap, past the end or below zero.
    uint8_t request;
    const char* why;
  };
  const Case cases[] = {
      {RequestMap::kBase, 23, 23, "the base sends the logical code itself"},
      {RequestMap::kDkR400, 0, 0xC1, "first of 0xC1 + code"},
      {RequestMap::kDkR400, 1, 0xC2, "light"},
      {RequestMap::kDkR400, 5, 0xC6, "start frame"},
      {RequestMap::kDkR400, 8, 0xC9, "serial"},
      {RequestMap::kDkR400, 14, 0xCF, "last of 0xC1 + code"},
      {RequestMap::kDkR400, 15, 0xD1, "15 and 16 share a request"},
      {RequestMap::kDkR400, 16, 0xD1, "15 and 16 share a request"},
      {RequestMap::kDkR400, 20, 0xD5, ""},
      {RequestMap::kDkR400, 21, 0, "no register memory"},
      {RequestMap::kDkR400, 23, 0, "no calibration memory: request 0"},
      {RequestMap::kDkR410, 1, 0xC2, "light"},
      {RequestMap::kDkR410, 5, 0xC6, "start frame"},
      {RequestMap::kDkR410, 8, 0xC9, "serial"},
      {RequestMap::kDkR410, 9, 0, "gap 9..10"},
      {RequestMap::kDkR410, 12, 0xCD, ""},
      {RequestMap::kDkR410, 19, 0, "gap at 19"},
      {RequestMap::kDkR410, 21, 0xD6, "register packet"},
      {RequestMap::kDkR410, 22, 0xD7, "register data"},
      {RequestMap::kDkR410, 23, 0xD8, "calibration packet"},
      {RequestMap::kDkR410, 24, 0xD9, "calibration data"},
      {RequestMap::kDkR410, 25, 0xDB, ""},
      {RequestMap::kDkR410, 26, 0, "past the map"},
      {RequestMap::kDkR550, 8, 0xDB, "serial"},
      {RequestMap::kDkR550, 23, 0xDD, "calibration byte write"},
      {RequestMap::kDkR550, 24, 0, ""},
      {RequestMap::kDkR550, 29, 0xDF, ""},
      {RequestMap::kDkR550, 36, 0xC6, ""},
      {RequestMap::kDkR550, 37, 0, "gap at 37"},
      {RequestMap::kDkR550, 45, 0xE1, "frame request"},
      {RequestMap::kDkR550, 51, 0xEF, "frame done"},
      {RequestMap::kDkR600, 23, 0xD6, ""},
      {RequestMap::kDkR600, 24, 0xD7, ""},
      {RequestMap::kDkR600, 37, 0xC7, ""},
      {RequestMap::kDkR600, 43, 0xD5, ""},
      {RequestMap::kDkR600, 48, 0xE4, ""},
      {RequestMap::kDkR600, 49, 0xE6, "49 and 50 swap"},
      {RequestMap::kDkR600, 50, 0xE5, "49 and 50 swap"},
      {RequestMap::kDkR600, 59, 0xEC, ""},
      {RequestMap::kDkR600, 60, 0xEE, ""},
      {RequestMap::kDkR600, 61, 0xCA, ""},
      {RequestMap::kDkR600, -1, 0, "negative codes map to nothing"},
  };
  // EXPECT keeps the loop going after a mismatch, so one run shows every wrong row. The message
  // prints the map as a number because a scoped enum has no stream output of its own.
  for (const Case& c : cases) {
    EXPECT_EQ(RequestCodeOf(c.map, c.logical), c.request)
        << "map " << static_cast<int>(c.map) << " code " << c.logical << ": " << c.why;
  }
}

// The frame-pair models' maps and fixed requests against the family's
// request table: every request these models send has the code, direction
// and length of a request the table lists for the diagnosis program, so a
// map byte that strays from the frame-pair protocol shows here.
TEST(QuillonRequestMap, FramePairModelsSendRequestsOfTheFamilyTable) {
  using transport::frame_pair::Direction;
  using transport::frame_pair::FindRequest;
  struct Case {
    RequestMap map;
    int logical;  // -1: a fixed request byte
    // Read only when logical is negative; rows that go through a map leave it 0.
    uint8_t fixed;
    Direction direction;
    // The length is part of what is looked up. For kDkR600 the code kLogicalEepromPacket appears
    // twice, with 4 and with 36 bytes, and the family table must hold an entry for each.
    int length;
    const char* why;
  };
  const Direction out = Direction::kOut, in = Direction::kIn;
  // The two models reach calibration differently, so their rows are not copies of each other.
  // kDkR600 sends a record and reads 32 bytes back, while kDkR550 works on single bytes through an
  // address request, a value request and a two-byte write.
  const Case cases[] = {
      {RequestMap::kDkR600, kLogicalSerial, 0, in, 32, "serial"},
      {RequestMap::kDkR600, kLogicalEepromPacket, 0, out, 4, "calibration read record"},
      {RequestMap::kDkR600, kLogicalEepromPacket, 0, out, 36, "calibration page write"},
      {RequestMap::kDkR600, kLogicalEepromData, 0, in, 32, "calibration data"},
      {RequestMap::kDkR600, kLogicalSensorSettings, 0, out, 15, "settings packet"},
      {RequestMap::kDkR600, kLogicalLightMode, 0, out, 1, "light and indicator mode"},
      {RequestMap::kDkR600, kLogicalFrameRequestA, 0, in, 6, "frame request 45"},
      {RequestMap::kDkR600, kLogicalFrameRequestB, 0, in, 6, "frame request 46"},
      {RequestMap::kDkR600, kLogicalFrameDone, 0, out, 1, "frame done"},
      {RequestMap::kDkR550, kLogicalSerial, 0, in, 32, "serial"},
      {RequestMap::kDkR550, kLogicalRegisterPacket, 0, out, 4, "I2C memory record"},
      {RequestMap::kDkR550, kLogicalRegisterData, 0, in, 32, "I2C memory data"},
      {RequestMap::kDkR550, kLogicalEepromPacket, 0, out, 2, "calibration byte write"},
      {RequestMap::kDkR550, kLogicalCalibrationAddress, 0, out, 1, "calibration byte address"},
      {RequestMap::kDkR550, kLogicalCalibrationValue, 0, in, 1, "calibration byte value"},
      {RequestMap::kDkR550, kLogicalSensorSettings, 0, out, 15, "settings packet"},
      {RequestMap::kDkR550, kLogicalLightMode, 0, out, 1, "light mode"},
      {RequestMap::kDkR550, kLogicalFrameRequestA, 0, in, 6, "frame request 45"},
      {RequestMap::kDkR550, kLogicalFrameRequestB, 0, in, 6, "frame request 46"},
      {RequestMap::kDkR550, kLogicalFrameDone, 0, out, 1, "frame done"},
      {RequestMap::kBase, -1, kSpeedQueryRequest, in, 1, "speed query after every open"},
      {RequestMap::kBase, -1, kSpeedEchoRequest, out, 1, "speed echo after every open"},
      {RequestMap::kBase, -1, kDeviceInfoBlockRequest, in, 64, "firmware description"},
  };
  for (const Case& c : cases) {
    // A negative logical code skips the map entirely, so kBase in the fixed rows only fills the
    // field and has no effect on the request byte.
    const uint8_t code = c.logical < 0 ? c.fixed : RequestCodeOf(c.map, c.logical);
    const auto* entry = FindRequest(code, c.direction, c.length);
    // ASSERT is needed here because the next check dereferences the entry. It also ends the test
    // at the first request that is not found, leaving the later rows unchecked. The code is
    // widened to int since a uint8_t would print as a character.
    ASSERT_NE(entry, nullptr) << c.why << ": request 0x" << std::hex << int{code};
    // The users field is a bit mask, so an entry can match in code, direction and length and still
    // fail here when the diagnosis bit is not set.
    EXPECT_NE(entry->users & transport::frame_pair::kDiagnosis, 0) << c.why << ": " << entry->name;
  }
}

// One table is written in two layouts that differ in entry order, entry size and byte order, so
// the test checks each against bytes worked out by hand.
TEST(ExposureTable, RecordLayoutAndSettingsPacket) {
  ExposureTable t;
  // The second value runs from 1 to 6 over the entries, which lets a single byte tell which entry
  // landed at a position.
  t.normal = {0x1111, 1, 0};
  t.advanced = {855, 2, 0};
  t.upper = {0x0304, 3, 0};
  t.lower = {0x0506, 4, 0};
  t.special = {0x0708, 5, 0};
  t.normal_high = {600, 6, 0};
  const auto bytes = t.ToBytes();
  // Entry k at byte 4k, exposure little-endian.
  EXPECT_EQ(bytes[0], 0x11);
  // 855 is 0x0357, so the low byte 0x57 comes first and 0x03 second. This pair shows the byte
  // order, which the normal entry's 0x1111 cannot.
  EXPECT_EQ(bytes[4], 855 & 0xFF);
  EXPECT_EQ(bytes[5], 855 >> 8);
  EXPECT_EQ(bytes[6], 2);
  // Normal-high is entry 5, hence byte 20 for its exposure and byte 22 for its second value.
  EXPECT_EQ(bytes[20], 600 & 0xFF);
  EXPECT_EQ(bytes[22], 6);
  const ExposureTable back = ExposureTable::FromBytes(bytes);
  EXPECT_EQ(back.ToBytes(), bytes);

  // Five entries of three bytes make 15. The comparison with the 15-byte array below compiles only
  // while kSensorSettingsBytes has that value.
  std::array<uint8_t, kSensorSettingsBytes> packet{};
  PackSensorSettings(t, packet);
  // Normal-high first, the normal entry left out, exposures big-endian.
  const std::array<uint8_t, 15> expected{600 >> 8, 600 & 0xFF, 6,    855 >> 8, 855 & 0xFF,
                                         2,        0x03,       0x04, 3,        0x05,
                                         0x06,     4,          0x07, 0x08,     5};
  // 600 is 0x0258, so the packet opens with 0x02, 0x58 and 6, and 855 follows as 0x03, 0x57 and 2.
  EXPECT_EQ(packet, expected);
}

}  // namespace
}  // namespace diag::quillon
