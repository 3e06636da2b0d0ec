/*
 * Fixes the byte layout of the serialised device blocks and the behaviour of the page accessors at
 * their bounds. Blocks are filled with marker values, serialised, and read back at literal
 * offsets, so a reordered field or added padding fails here.
 */
#include "diag/tarnholt/device_info_block.h"

#include <gtest/gtest.h>

namespace diag::tarnholt {
namespace {

TEST(TarnholtDeviceInfoBlockTest, SerialisedLayoutLittleEndian) {
  DeviceInfoBlock block;
  block.current[0] = 0x11;
  block.as_read[0] = 0x22;
  block.backup[kNvmPageSize - 1] = 0x33;
  block.geometry_state = 0x01020304;
  // Every byte differs, so swapped fields or swapped byte order would show.
  block.roll = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A};
  block.four_fingers = {1, 2, 3, 4, 0xBEEF};
  const auto bytes = SerializeDeviceInfo(block);
  // Checked first because the reads below index up to the last byte. Three pages take 12288 bytes,
  // the state 4, and four records of 10 bytes bring the total to 12332.
  ASSERT_EQ(bytes.size(), 12332u);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[4096], 0x22);
  EXPECT_EQ(bytes[3 * 4096 - 1], 0x33);
  EXPECT_EQ(bytes[12288], 0x04);
  EXPECT_EQ(bytes[12291], 0x01);
  // _roll at 12292: width, height, x, y, preview exposure.
  const uint8_t roll[] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09};
  for (size_t i = 0; i < sizeof roll; ++i) EXPECT_EQ(bytes[12292 + i], roll[i]) << i;
  EXPECT_EQ(PageU16(bytes, 12322 + 2), 2);
  EXPECT_EQ(PageU16(bytes, 12330), 0xBEEF);
}

TEST(TarnholtDeviceInfoBlockTest, G1BlockIsThreePagesAndTheState) {
  G1DeviceInfoBlock block;
  block.current[13] = 1;
  block.as_read[0] = 7;
  block.backup[143] = 9;
  block.geometry_state = kGeometryValid;
  const auto bytes = SerializeG1DeviceInfo(block);
  // Three pages of 144 bytes plus the 4-byte state.
  ASSERT_EQ(bytes.size(), 436u);
  EXPECT_EQ(bytes[13], 1);
  EXPECT_EQ(bytes[144], 7);
  EXPECT_EQ(bytes[431], 9);
  EXPECT_EQ(PageU32(bytes, 432), kGeometryValid);
}

TEST(TarnholtDeviceInfoBlockTest, PageAccessOutsideThePageReadsZeroAndWritesNothing) {
  std::array<uint8_t, 4> page = {1, 2, 3, 4};
  EXPECT_EQ(PageU16(page, 2), 0x0403);
  EXPECT_EQ(PageU16(page, 3), 0);
  EXPECT_EQ(PageU32(page, 1), 0u);
  EXPECT_EQ(PageU32(page, 0), 0x04030201u);
  EXPECT_EQ(PageU8(page, 4), 0);
  // Adding the access width to SIZE_MAX wraps to 1, so a bounds check written as offset + 2 <=
  // size would wrongly let this through.
  EXPECT_EQ(PageU16(page, SIZE_MAX), 0);
  SetPageU16(page, 3, 0xFFFF);
  SetPageU16(page, SIZE_MAX, 0xFFFF);
  EXPECT_EQ(page, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST(TarnholtDeviceInfoBlockTest, TheDAcceptsEveryPage) {
  NvmPage page;
  page.fill(0xFF);
  EXPECT_EQ(CheckNvmPage(page), 0);
  EXPECT_EQ(CheckNvmPage({}), 0);
}

}  // namespace
}  // namespace diag::tarnholt
