/*
 * Checks the text forms of device information and settings pages, and the reading of fields out of
 * identity blocks. Sample builders fill pages byte by byte; these go through the serialiser or
 * straight to a formatter, and the result is compared as a whole with a golden file or searched
 * for single lines. With KIT_WRITE_GOLDEN set, the comparison first rewrites the golden file in
 * the source tree. Further tests take the edges: records without height, serials of all ones,
 * buffers that end early and text beyond 4095 bytes.
 */
#include "diag/tarnholt/device_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "diag/tarnholt/device_info_block.h"

namespace diag::tarnholt {
namespace {

std::string GoldenPath(const std::string& name) {
  std::string path = KIT_SOURCE_DIR;
  path.append("/diag/tarnholt/tests/golden/");
  path.append(name);
  return path;
}

std::string Golden(const std::string& name) {
  // Binary mode keeps CR LF pairs as they are, since the layouts mix line ends. A file that cannot
  // be opened gives an empty string, so the comparison fails rather than being skipped.
  std::ifstream in(GoldenPath(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the golden file instead of comparing when KIT_WRITE_GOLDEN is set,
// for a deliberate change of a layout.
void ExpectGolden(const std::string& name, const std::string& text) {
  if (std::getenv("KIT_WRITE_GOLDEN") != nullptr) {
    // The temporary stream closes at the end of this statement, so the comparison below reads the
    // new file; with the variable set, whatever text was produced passes.
    std::ofstream(GoldenPath(name), std::ios::binary) << text;
  }
  EXPECT_EQ(text, Golden(name)) << name;
}

// A page whose every printed field holds a value of its own.
NvmPage SamplePage() {
  NvmPage page{};
  for (size_t i = 0; i < 4; ++i) page[i] = static_cast<uint8_t>(i + 1);
  SetPageU16(page, 256, 0x1010);
  page[258] = 1;
  page[259] = 2;
  SetPageU16(page, 260, 0x5678);
  SetPageU16(page, 262, 0x0012);
  const uint8_t dates[] = {24, 3, 15, 9, 25, 11, 2, 0, 1, 4, 0, 7};
  std::copy(std::begin(dates), std::end(dates), page.begin() + 264);
  page[276] = 5;
  for (size_t i = 0; i < 4; ++i)
    SetPageU16(page, 288 + 2 * i, static_cast<uint16_t>(100 * (i + 1)));
  for (size_t i = 0; i < 7; ++i) SetPageU16(page, 320 + 2 * i, static_cast<uint16_t>(300 + i));
  SetPageU16(page, 352, 1000);
  page[512] = 26;  // the change record is not printed
  return page;
}

DeviceInfoBlock SampleBlock() {
  DeviceInfoBlock block;
  block.current = SamplePage();
  block.as_read = block.current;
  block.geometry_state = kGeometryValid;
  block.roll = {.captureWidth = 1250,
                .captureHeight = 750,
                .captureX = 669,
                .captureY = 1000,
                .previewExposure = 0};
  block.one_finger = {.captureWidth = 2500,
                      .captureHeight = 1500,
                      .captureX = 44,
                      .captureY = 250,
                      .previewExposure = 78};
  // Every field but the height is non-zero, so the height alone keeps this record out of the text.
  block.two_fingers = {.captureWidth = 7,
                       .captureHeight = 0,
                       .captureX = 8,
                       .captureY = 9,
                       .previewExposure = 10};  // height 0: not printed
  block.four_fingers = {.captureWidth = 2500,
                        .captureHeight = 1500,
                        .captureX = 44,
                        .captureY = 250,
                        .previewExposure = 78};
  return block;
}

G1Page SampleG1Page() {
  G1Page page{};
  for (size_t i = 0; i < 8; ++i) page[i] = 0xEE;  // not printed
  for (size_t i = 8; i < 14; ++i) page[i] = static_cast<uint8_t>(i - 8);
  page[13] = 1;
  SetPageU16(page, 16, 0x1027);
  page[18] = 3;
  page[19] = 4;
  // Both halves of the serial are all ones; read as a signed 32-bit number they print as -1.
  SetPageU16(page, 20, 0xFFFF);
  SetPageU16(page, 22, 0xFFFF);
  for (size_t i = 24; i < 37; ++i) page[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < 17; ++i) SetPageU16(page, 48 + 2 * i, static_cast<uint16_t>(400 + i));
  for (size_t i = 0; i < 5; ++i) SetPageU16(page, 96 + 2 * i, static_cast<uint16_t>(10 + i));
  for (size_t i = 0; i < 5; ++i) SetPageU16(page, 112 + 2 * i, static_cast<uint16_t>(20 + i));
  return page;
}

TEST(TarnholtDeviceTextsTest, DeviceInfoTextMatchesItsLayout) {
  ExpectGolden("device_info.txt", FormatDeviceInfoText(SerializeDeviceInfo(SampleBlock())));
}

TEST(TarnholtDeviceTextsTest, NvmTextHasColonsAndNoRecords) {
  ExpectGolden("nvm_settings.txt", FormatNvmSettingsText(SamplePage()));
}

TEST(TarnholtDeviceTextsTest, G1TextsShareOneLayout) {
  const G1Page page = SampleG1Page();
  ExpectGolden("g1_settings.txt", FormatG1SettingsText(page));
  G1DeviceInfoBlock block;
  block.current = page;
  // A serialised block must print exactly as the bare page does, so one formatter serves both.
  EXPECT_EQ(FormatG1SettingsText(SerializeG1DeviceInfo(block)), FormatG1SettingsText(page));
  EXPECT_NE(FormatG1SettingsText(page).find("  SetJob_SerialLock:\t\t1\n"), std::string::npos);
  EXPECT_NE(FormatG1SettingsText(page).find("  Device_Serial_Num:\t-1\n"), std::string::npos);
}

TEST(TarnholtDeviceTextsTest, RecordWithHeightZeroPrintsNothing) {
  DeviceInfoBlock block = SampleBlock();
  const std::string text = FormatDeviceInfoText(SerializeDeviceInfo(block));
  EXPECT_EQ(text.find("_2fingers"), std::string::npos);
  // A default block has no record to print, so the word "capture" must not occur at all.
  block = DeviceInfoBlock{};
  EXPECT_EQ(FormatDeviceInfoText(SerializeDeviceInfo(block)).find("capture"), std::string::npos);
}

TEST(TarnholtDeviceTextsTest, SerialOfAllOnesPrintsAsMinusOne) {
  NvmPage page{};
  // 0xFFFFFFFF taken as a signed 32-bit number is -1. Both layouts are checked, the one with the
  // colon and the one without.
  for (size_t i = 0; i < 4; ++i) page[nvm::kDeviceSerialNum + i] = 0xFF;
  EXPECT_NE(FormatNvmSettingsText(page).find("  Device_Serial_Num:\t-1\n"), std::string::npos);
  EXPECT_NE(FormatDeviceInfoText(page).find("  Device_Serial_Num\t-1\n"), std::string::npos);
}

TEST(TarnholtDeviceTextsTest, ShortBuffersPrintZerosInsteadOfReadingPastThem) {
  // Byte 2 is the last one present and prints as 3; a field beyond it prints as 0, and an empty
  // buffer is accepted in the same way.
  const std::array<uint8_t, 3> tiny = {1, 2, 3};
  const std::string text = FormatDeviceInfoText(tiny);
  EXPECT_NE(text.find("  SetJob_CamCtl\t\t3\n"), std::string::npos);
  EXPECT_NE(text.find("  SetJob_BLUCtl\t\t0\n"), std::string::npos);
  EXPECT_EQ(FormatG1SettingsText({}).find("  LFD_CH5_MAX:\t\t0\n") != std::string::npos, true);
}

TEST(TarnholtDeviceTextsTest, DeviceInformationFileText) {
  const std::string drivers =
      "  Driver Description: Velmora\r\n  Driver version: 00010002 00030004\r\n";
  ExpectGolden("device_information_file.txt",
               DeviceInformationText("Tarnholt-10", "/dev/tarnholt0\\PIPE00", drivers, "  A\t1\n",
                                     "  B:\t2\n"));
}

TEST(TarnholtDeviceTextsTest, OversizedTextLeavesOutWholeDriversFromTheLast) {
  // One entry is 68 bytes, 31 for the description line and 37 for the version line, so 100 come to
  // 6800 and cannot fit in 4095. The two-digit number keeps all entries equally long and lets the
  // first and last be searched for.
  std::string drivers;
  for (int i = 0; i < 100; ++i) {
    drivers += "  Driver Description: Velmora\r\n  Driver version: 00000000 000000" +
               std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
  }
  const std::string text = DeviceInformationText("Tarnholt-10", "path", drivers, "info\n", "nvm\n");
  EXPECT_LE(text.size(), 4095u);
  EXPECT_NE(text.find("00000000 00000000\r\n"), std::string::npos);
  EXPECT_EQ(text.find("00000099\r\n"), std::string::npos);
  // Every kept driver is whole, and the sections after them are all there.
  EXPECT_EQ(text.size() - text.rfind("nvm\n\r\n\r\n"), 8u);
  // Equal counts show that no entry was cut between its two lines. The ++at steps past the match
  // just found; without it find() would return the same one forever.
  size_t descriptions = 0;
  size_t versions = 0;
  for (size_t at = 0; (at = text.find("Driver Description", at)) != std::string::npos; ++at)
    ++descriptions;
  for (size_t at = 0; (at = text.find("Driver version", at)) != std::string::npos; ++at) ++versions;
  EXPECT_EQ(descriptions, versions);
  EXPECT_GT(descriptions, 0u);

  // The path alone exceeds the limit, so leaving out drivers is not enough and the text is cut at
  // 4095 bytes.
  const std::string huge_path(5000, 'p');
  EXPECT_EQ(DeviceInformationText("x", huge_path, drivers, "", "").size(), 4095u);
}

TEST(TarnholtIdentityTest, FieldsEndAtTheirNulOrTheirOwnEnd) {
  std::array<uint8_t, kIdentitySize> identity{};
  const std::string name = "Tarnholt-F CN";
  std::copy(name.begin(), name.end(), identity.begin() + identity::kDeviceName);
  EXPECT_EQ(IdentityField(identity, identity::kDeviceName), name);
  // A date part that fills its field without a NUL stops at the field's end.
  std::fill(identity.begin(), identity.begin() + 32, uint8_t{'2'});
  // The neighbour is filled with another letter, so a read past byte 31 would show up as an A.
  std::fill(identity.begin() + 32, identity.begin() + 64, uint8_t{'A'});
  EXPECT_EQ(IdentityField(identity, identity::kFirmwareDate1), std::string(32, '2'));
  EXPECT_EQ(IdentityField(identity, identity::kFirmwareDate2), std::string(32, 'A'));
  // The last field with no NUL ends with the block.
  std::fill(identity.begin() + 128, identity.end(), uint8_t{'N'});
  EXPECT_EQ(IdentityField(identity, identity::kDeviceName), std::string(32, 'N'));
  // Offset 200 lies outside the block and gives an empty string. In a block cut to 140 bytes, the
  // field at 128 has 140 - 128 = 12 bytes left.
  EXPECT_EQ(IdentityField(identity, 200), "");
  EXPECT_EQ(IdentityField(std::span<const uint8_t>(identity).first(140), 128),
            std::string(12, 'N'));
}

TEST(TarnholtIdentityTest, G1SerialAsFourteenUpperCaseDigits) {
  std::array<uint8_t, kG1IdentitySize> identity{};
  identity.fill(0x7F);
  const std::array<uint8_t, 32> reply = {1, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};
  // Skips the reply's first byte and writes the next seven as hex digits: 01 to CD become 14
  // characters at 32 to 45, with a NUL at 46.
  WriteG1SerialDigits(reply, identity);
  EXPECT_EQ(G1IdentityText(identity, 32), "0123456789ABCD");
  EXPECT_EQ(identity[46], 0);
  EXPECT_EQ(identity[31], 0x7F);  // the first part stays as read
  // A buffer too small for the digits is left alone.
  std::array<uint8_t, 40> small{};
  // Digits and NUL need 32 + 14 + 1 = 47 bytes, more than the 40 given here.
  WriteG1SerialDigits(reply, small);
  EXPECT_EQ(small[32], 0);
}

}  // namespace
}  // namespace diag::tarnholt
