// The settings and calibration blocks the type-5 model reads from the
// device's memory: taken when they hold what a sensor can use, refused (the
// defaults stay) when they are erased or not the device's.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "sensor/type5/frame_geometry.h"
#include "sensor/type5/velmora_sensor5.h"

namespace sensor::type5 {
namespace {

using Block = std::array<uint8_t, kEepromBlockBytes>;

// A settings block with `value` in every pair (byte 7), except pair `odd`
// which holds `odd_value`.
Block SettingsBlock(int value, size_t odd = 6, int odd_value = 0) {
  Block block{};
  for (size_t i = 0; i < 6; ++i) {
    const int v = i == odd ? odd_value : value;
    block[4 + 4 * i] = static_cast<uint8_t>(v >> 8);
    block[5 + 4 * i] = static_cast<uint8_t>(v);
    block[6 + 4 * i] = 7;
  }
  return block;
}

TEST(DeviceBlocksTest, SettingsBeyondTheSensorsRangeAreRefused) {
  struct Case {
    const char* what;
    Block block;
    bool taken;
  } cases[] = {
      {"the defaults' range", SettingsBlock(600), true},
      {"the largest value", SettingsBlock(kMaxSettingValue), true},
      {"erased memory", SettingsBlock(0xFFFF), false},
      {"one value beyond the range", SettingsBlock(600, 3, kMaxSettingValue + 1), false},
      {"one value of 0", SettingsBlock(600, 5, 0), false},
      {"all zero", Block{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<SensorSettingPairs> pairs = ParseSensorSettings(c.block.data());
    ASSERT_EQ(pairs.has_value(), c.taken);
    if (c.taken) {
      EXPECT_EQ((*pairs)[0].byte, 7);
    }
  }
}

TEST(DeviceBlocksTest, ASensingAreaMustFitTheTransposedFrame) {
  auto block = [](int v, int w) {
    Block b{};
    b[16] = static_cast<uint8_t>(v >> 8);
    b[17] = static_cast<uint8_t>(v);
    b[18] = static_cast<uint8_t>(w >> 8);
    b[19] = static_cast<uint8_t>(w);
    return b;
  };
  struct Case {
    int v, w;
    bool taken;
  } cases[] = {
      {355, 825, true},   // about the default area
      {3, 825, false},    // too small to resize
      {393, 864, true},   // the largest that fits: 432 x 892
      {394, 825, false},  // wider than a transposed row
      {355, 872, false},  // taller than a transposed frame
      {0xFFFF, 0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " x " << c.w);
    SensingArea area{-1, -1};
    const Block b = block(c.v, c.w);
    EXPECT_EQ(ParseSensingArea(b.data(), &area), c.taken);
    if (c.taken) {
      EXPECT_LE(area.width, kRawHeight);
      EXPECT_LE(area.height, kRawWidth);
    } else {
      EXPECT_EQ(area.width, -1) << "untouched";
    }
  }
}

}  // namespace
}  // namespace sensor::type5
