// The calibration blocks the type-7 model reads at opening, parsed on their own.
#include "sensor/type7/eeprom_calibration.h"

#include <gtest/gtest.h>

#include <array>

namespace sensor::type7 {
namespace {

using Block = std::array<uint8_t, 4>;
// A block counts as blank only when all four bytes are 0xFF; FF FF FF FE is parsed as data and
// gives the origin {65535, 65534}.
constexpr Block kBlank{0xFF, 0xFF, 0xFF, 0xFF};
// Not a blank block for origin, exposure and offsets, which take zeros as written; only the scales
// fall back on it.
constexpr Block kZero{0, 0, 0, 0};

TEST(EepromCalibrationTest, BlankBlocksGiveTheFactoryValues) {
  EXPECT_EQ(ParseWindowOrigin(kBlank.data()), (WindowOrigin{150, 150}));
  // The blank exposure is a value of its own, not the blank origin's 150 plus 100.
  EXPECT_EQ(ParseReferenceExposure(kBlank.data()), 380);
  EXPECT_EQ(ParseImageOffsets(kBlank.data()), (ImageOffsets{0, 13}));
  EXPECT_EQ(ParseImageScales(kBlank.data(), true), (ImageScales{312, 312}));
}

TEST(EepromCalibrationTest, WrittenBlocks) {
  struct Case {
    Block block;
    // Unsigned words without a range check: FF 38 stays 65336 here, while the offsets read it as
    // -200.
    WindowOrigin origin;
    // First word plus 100, then capped: 0x00C8 is 200 and gives 300, while 65526 + 100 is cut to
    // kMaxReferenceExposure.
    int exposure;
    // Two's complement words, kept from -200 to 200. One word out of range discards both: {201, 0}
    // gives {0, 13}, not {0, 0}.
    ImageOffsets offsets;
    const char* why;
  } cases[] = {
      {{0x00, 0x96, 0x00, 0xA0}, {150, 160}, 150 + 100, {150, 160}, "big-endian words"},
      {{0xFF, 0xF6, 0x00, 0x0D},
       {65526, 13},
       kMaxReferenceExposure,
       {-10, 13},
       "offsets are signed; the exposure is cut to the steering's top"},
      {{0x00, 0xC8, 0xFF, 0x38}, {200, 65336}, 200 + 100, {200, -200}, "the largest offsets"},
      {{0x00, 0xC9, 0x00, 0x00}, {201, 0}, 201 + 100, {0, 13}, "an offset beyond its bound"},
      {{0x80, 0x00, 0xFF, 0xFF}, {32768, 65535}, kMaxReferenceExposure, {0, 13}, "extremes"},
      {{0xFF, 0xFF, 0xFF, 0xFE},
       {65535, 65534},
       kMaxReferenceExposure,
       {-1, -2},
       "three 0xFF are not blank"},
      {kZero, {0, 0}, 100, {0, 0}, "zeros are taken as written"},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share the same expectations.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ParseWindowOrigin(c.block.data()), c.origin);
    EXPECT_EQ(ParseReferenceExposure(c.block.data()), c.exposure);
    EXPECT_EQ(ParseImageOffsets(c.block.data()), c.offsets);
  }
}

// A scale of 0 would collapse the correction onto one raw pixel (a constant image): a failed or
// zero read is taken as blank, and so is a scale no device was calibrated to.
TEST(EepromCalibrationTest, ScalesThatCannotBeUsedAreBlank) {
  struct Case {
    Block block;
    bool read_ok;
    // Both bounds, 156 and 624, are still accepted. One bad scale replaces the pair: 320 with 625
    // gives {312, 312}, not {320, 312}.
    ImageScales scales;
    const char* why;
  } cases[] = {
      {{0x01, 0x40, 0x01, 0x2C}, true, {320, 300}, "written"},
      {kZero, true, {312, 312}, "all zero"},
      {{0x00, 0x00, 0x01, 0x2C}, true, {312, 312}, "zero x scale"},
      {{0x01, 0x40, 0x00, 0x00}, true, {312, 312}, "zero y scale"},
      {{0x01, 0x40, 0x01, 0x2C}, false, {312, 312}, "the read failed"},
      {kBlank, true, {312, 312}, "blank"},
      {{0x00, 0x9C, 0x02, 0x70}, true, {156, 624}, "half and twice the factory scale"},
      {{0x00, 0x9B, 0x01, 0x2C}, true, {312, 312}, "below half: nonsense"},
      {{0x01, 0x40, 0x02, 0x71}, true, {312, 312}, "above twice: nonsense"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // With read_ok false the content is ignored: the bytes that give {320, 300} in the first row
    // give {312, 312}.
    EXPECT_EQ(ParseImageScales(c.block.data(), c.read_ok), c.scales);
  }
}

}  // namespace
}  // namespace sensor::type7
