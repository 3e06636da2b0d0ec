// Reading the top-level usage from device-supplied report descriptors.
#include "platform/hid/report_descriptor.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace platform::hid {
namespace {

// The low two bits of a short item's prefix give its data size, with 3 meaning four bytes, and
// data is little-endian. So 0x06 0x00 0xFF sets page 0xFF00, and 0x0B with 05 00 0D 00 holds usage
// 0x0005 in its low half and page 0x000D in its high half.
TEST(ReportDescriptorTest, TopLevelUsageOfWellFormedAndBrokenDescriptors) {
  struct Case {
    const char* reason;
    std::vector<uint8_t> descriptor;
    // No value means no collection was reached. That differs from a usage of 0, which a collection
    // gets when an earlier main item has cleared the usage but left the page.
    std::optional<HidUsage> expected;
  } cases[] = {
      {"keyboard: one-byte page and usage",
       {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x81, 0x02, 0xC0},
       HidUsage{0x01, 0x06}},
      {"vendor page in two bytes",
       {0x06, 0x00, 0xFF, 0x0A, 0x01, 0x00, 0xA1, 0x01, 0xC0},
       HidUsage{0xFF00, 0x01}},
      {"a four-byte usage names its own page",
       {0x05, 0x01, 0x0B, 0x05, 0x00, 0x0D, 0x00, 0xA1, 0x01, 0xC0},
       HidUsage{0x0D, 0x05}},
      {"the first usage before the collection counts",
       {0x05, 0x0C, 0x09, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0},
       HidUsage{0x0C, 0x01}},
      {"a long item is skipped by its stated size",
       {0xFE, 0x02, 0x10, 0xA1, 0x01, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0},
       HidUsage{0x0C, 0x01}},
      {"a main item before the collection clears the usage",
       {0x05, 0x01, 0x09, 0x02, 0x81, 0x02, 0xA1, 0x01, 0xC0},
       HidUsage{0x01, 0x00}},
      {"empty", {}, std::nullopt},
      {"no collection at all", {0x05, 0x01, 0x09, 0x02, 0x81, 0x02}, std::nullopt},
      {"page cut in its data", {0x06, 0x00}, std::nullopt},
      {"four-byte item cut", {0x07, 0x01, 0x02}, std::nullopt},
      {"long item longer than the rest", {0xFE, 0x20, 0x00, 0x01, 0xA1, 0x01}, std::nullopt},
      {"long item prefix alone", {0xFE}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadTopLevelUsage(c.descriptor), c.expected) << c.reason;
}

TEST(ReportDescriptorTest, MinimalDescriptorDeclaresItsUsage) {
  for (uint8_t id : {0, 1}) {
    // Page and usage both need two bytes and have unequal halves, so a shortened or byte-swapped
    // item would not read back the same.
    const std::vector<uint8_t> d = MinimalReportDescriptor({0xFF01, 0x0203}, id);
    EXPECT_EQ(ReadTopLevelUsage(d), (HidUsage{0xFF01, 0x0203})) << "report id " << int{id};
    EXPECT_EQ(d.back(), 0xC0) << "the collection is closed";
  }
}

}  // namespace
}  // namespace platform::hid
