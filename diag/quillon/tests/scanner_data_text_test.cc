// The diagnosis texts: their lines in order, the maker's driver lines, and
// the 4096-byte buffer's limit kept by leaving out whole lines.
#include "diag/quillon/scanner_data_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace diag::quillon {
namespace {

const std::string kSep = std::string(69, '-') + "\r\n";

TEST(ScannerDataText, SystemTextLines) {
  EXPECT_EQ(SystemInfoText("Debian 13 (kernel 6.1), 64-bit", "CPU X", "  a\r\n  b"),
            kSep + " System Information\r\n" + kSep + "  OS: Debian 13 (kernel 6.1), 64-bit\r\n" +
                "CPU X\r\n" + "  a\r\n  b\r\n" + kSep + "\n\r\n");
}

TEST(ScannerDataText, DeviceTextLinesDriversAndDump) {
  const std::vector<DriverEntry> drivers{{"Velmora", 0x0001000200030004ull}};
  EXPECT_EQ(DeviceInfoText("Quillon-DkR400", "12345", drivers, ""),
            kSep + " Device Information\r\n" + kSep + "  DeviceName: Quillon-DkR400\r\n" +
                "  Serial:\t\t12345\r\n" + "  Driver Description: Velmora\r\n" +
                "  Driver version: 00010002 00030004\r\n" + kSep + "  \r\n\r\n\r\n");
  // No drivers; a dump with a '%' is kept as it is.
  const std::string text = DeviceInfoText("Quillon-DkR400", "", {}, "  dump 100%s %d\r\n");
  EXPECT_EQ(text, kSep + " Device Information\r\n" + kSep + "  DeviceName: Quillon-DkR400\r\n" +
                      "  Serial:\t\t\r\n" + "  dump 100%s %d\r\n" + kSep + "  \r\n\r\n\r\n");
}

TEST(ScannerDataText, LongTextsLeaveOutWholeLines) {
  std::vector<DriverEntry> drivers(200, DriverEntry{std::string(30, 'd'), 1});
  const std::string dump = "  dump line\r\n";
  const std::string text = DeviceInfoText("Quillon-DkR410", "S", drivers, dump);
  EXPECT_LE(text.size(), kTextCapacity);
  const std::string tail = dump + kSep + "  \r\n\r\n\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "dump and closing lines kept";
  // Driver lines come in whole pairs.
  size_t descriptions = 0, versions = 0;
  for (size_t at = 0; (at = text.find("Driver Description", at)) != std::string::npos; ++at) {
    ++descriptions;
  }
  for (size_t at = 0; (at = text.find("Driver version", at)) != std::string::npos; ++at) ++versions;
  EXPECT_EQ(descriptions, versions);
  EXPECT_GT(descriptions, 10u);
  EXPECT_LT(descriptions, 200u);

  std::string programs;
  for (int i = 0; i < 400; ++i) programs += "  program " + std::to_string(i) + "\r\n";
  const std::string system = SystemInfoText("OS", "CPU", programs);
  EXPECT_LE(system.size(), kTextCapacity);
  EXPECT_EQ(system.substr(system.size() - kSep.size() - 3), kSep + "\n\r\n");
  EXPECT_NE(system.find("  program 10\r\n"), std::string::npos);
  EXPECT_EQ(system.find("  program 399"), std::string::npos);
}

}  // namespace
}  // namespace diag::quillon
