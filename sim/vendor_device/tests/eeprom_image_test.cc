/*
 * Pins down how the simulated EEPROM stores and addresses bytes: its factory contents, the 13-bit
 * address space, the wrap inside a 32-byte page, and the parsing of write and read set-up records.
 * Each test builds its own image, so the order in which they run does not matter.
 */
#include "sim/vendor_device/eeprom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace sim::vendor_device {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(EepromImageTest, FactoryStates) {
  const EepromImage blank = EepromImage::Blank();
  const EepromImage zero = EepromImage::Zeroed();
  EXPECT_TRUE(
      std::all_of(blank.bytes().begin(), blank.bytes().end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(
      std::all_of(zero.bytes().begin(), zero.bytes().end(), [](uint8_t b) { return b == 0; }));
  // The last record fills 8190 and 8191, the two highest addresses, so it also checks the upper
  // end of the part.
  const EepromImage cal =
      EepromImage::Calibrated({{0, {17, 5}}, {8, {0x00, 0xE6}}, {8190, {1, 2}}});
  // Addresses 2 and 3 belong to no record and keep the blank fill of 0xFF.
  EXPECT_EQ(cal.Read(0, 4), (Bytes{17, 5, 0xFF, 0xFF})) << "calibration on a blank part";
  EXPECT_EQ(cal.Read(8, 2), (Bytes{0x00, 0xE6}));
  EXPECT_EQ(cal.Read(8190, 2), (Bytes{1, 2}));
}

TEST(EepromImageTest, ThirteenAddressBits) {
  EepromImage e = EepromImage::Zeroed();
  const uint8_t data[] = {0xA1, 0xA2};
  e.Write(0x2005, data);  // top three bits are not decoded
  EXPECT_EQ(e.Read(0x0005, 2), (Bytes{0xA1, 0xA2}));
  // 0xE005 has all three upper bits set, yet masks to 0x0005 just as 0x2005 does.
  EXPECT_EQ(e.Read(0xE005, 2), (Bytes{0xA1, 0xA2}));
  // A sequential read runs on past the last address at address 0.
  e.Write(8191, std::vector<uint8_t>{0x5A});
  // Written separately because a two-byte write at 8191 would wrap within its own page, to 8160,
  // instead of reaching address 0. Only reads cross from the last address to the first.
  e.Write(0, std::vector<uint8_t>{0x33});
  EXPECT_EQ(e.Read(8191, 2), (Bytes{0x5A, 0x33}));
}

TEST(EepromImageTest, PageWriteWrapsWithinItsPage) {
  EepromImage e = EepromImage::Zeroed();
  std::vector<uint8_t> data(6);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  e.Write(30, data);  // page 0 is 0..31: bytes 3..6 wrap to 0..3
  EXPECT_EQ(e.Read(30, 2), (Bytes{1, 2}));
  EXPECT_EQ(e.Read(0, 4), (Bytes{3, 4, 5, 6}));
  EXPECT_EQ(e.At(32), 0) << "the next page is untouched";
}

TEST(EepromImageTest, RecordParsing) {
  // A request is 0xAE, address high, address low and count, then any data; `data` is the number of
  // bytes expected after those four. A read set-up carries none, while a write with fewer bytes
  // than its count is refused.
  struct Case {
    const char* why;
    Bytes request;
    bool ok;
    uint16_t address;
    uint8_t count;
    size_t data;
  } cases[] = {
      {"read set-up", {0xAE, 0x01, 0x20, 32}, true, 0x120, 32, 0},
      {"write of two bytes", {0xAE, 0x00, 0x48, 2, 9, 9}, true, 0x48, 2, 2},
      {"address high bits above 13 dropped", {0xAE, 0xFF, 0xFF, 1}, true, 0x1FFF, 1, 0},
      {"too short", {0xAE, 0x00, 0x10}, false, 0, 0, 0},
      {"other device", {0xA0, 0x00, 0x10, 1}, false, 0, 0, 0},
      {"count zero", {0xAE, 0x00, 0x10, 0}, false, 0, 0, 0},
      {"count above a page", {0xAE, 0x00, 0x10, 33}, false, 0, 0, 0},
      {"data shorter than count", {0xAE, 0x00, 0x10, 3, 1, 2}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto r = EepromImage::ParseRecord(c.request);
    ASSERT_EQ(r.has_value(), c.ok) << c.why;
    // Refused records have no fields to compare, so the zeros in their rows are never checked.
    if (!r) continue;
    EXPECT_EQ(r->address, c.address) << c.why;
    EXPECT_EQ(r->count, c.count) << c.why;
    EXPECT_EQ(r->data.size(), c.data) << c.why;
  }
}

}  // namespace
}  // namespace sim::vendor_device
