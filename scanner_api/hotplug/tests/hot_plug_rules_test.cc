// The device data the hot-plug handler decides on: keywords and settle
// delays.
#include "scanner_api/hotplug/hot_plug_rules.h"

#include <gtest/gtest.h>

namespace scanner_api::hotplug {
namespace {

// The false rows miss by letter case alone, apart from the empty name; the second row has its
// keyword mid-name, so a prefix comparison would fail here.
TEST(HotPlugRulesTest, KeywordsAreCaseSensitiveSubstrings) {
  const struct {
    const char* name;
    bool scanner;
  } cases[] = {
      {"Quillon", true},
      {"USB Quillon DkR550", true},
      {"Velmora Fingerprint Scanner", true},
      {"Generic Authentication Scanner", true},
      {"quillon", false},
      {"VELMORA", false},
      {"Authentication scanner", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasScannerKeyword(c.name), c.scanner) << c.name;
}

// The rows sit around the steps in the delay: kind 2 gives 0, 3 gives 700, 4 gives 500, 32 still
// gives 500 and 33 gives 0.
TEST(HotPlugRulesTest, SettleDelaysByKind) {
  const struct {
    int kind;
    uint32_t ms;
  } cases[] = {{-1, 0},  {0, 0},   {1, 0},   {2, 0},    {3, 700}, {4, 500},
               {5, 500}, {6, 500}, {7, 500}, {32, 500}, {33, 0}};
  for (const auto& c : cases) EXPECT_EQ(SettleDelayMs(c.kind), c.ms) << "kind " << c.kind;
}

}  // namespace
}  // namespace scanner_api::hotplug
