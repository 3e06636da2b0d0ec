// The device-information text: its lines in order, the maker's driver
// lines, and the 4096-byte buffer's limit kept by leaving out whole lines.
#include "diag/quillon/scanner_data_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace diag::quillon {
namespace {

const std::string kSep = std::string(69, '-') + "\r\n";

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
}

}  // namespace
}  // namespace diag::quillon
