/*
 * Checks ApplyExtractionDefaults on three groups of kinds: those with thresholds of their own,
 * those that keep the engine's values and those without a preset. Each case starts from a fresh
 * context, in places with a field spoilt beforehand to show that it gets overwritten. The expected
 * numbers are written out here, so a change to the preset table has to be repeated in this test.
 */
#include "scanner_api/presets/extraction_presets.h"

#include <gtest/gtest.h>

namespace scanner_api {
namespace {

using engine::ExtractorContext;

// Fields that differ by kind, in the order: densityHigh, densityLow,
// pixelContrastMin, filteredContrastMin, blockContrastMin, pixelWeaknessMax,
// blockWeaknessMax, weaknessCap, headerCode.
struct KindCase {
  int kind;
  int values[9];
  const char* reason;
};

TEST(ApplyExtractionDefaults, ScannerKindsGetTheirThresholds) {
  const KindCase cases[] = {
      {0, {130, 115, 15, 22, 20, 191, 203, 25, 4}, "first adapter model"},
      {1, {130, 115, 15, 22, 20, 191, 203, 25, 9}, "first-generation scanner"},
      {2, {130, 115, 22, 24, 20, 200, 206, 26, 9}, "type 2"},
      {3, {130, 115, 22, 20, 20, 200, 206, 33, 9}, "type 3"},
      {4, {115, 115, 22, 23, 25, 200, 190, 30, 9}, "type 4: denser ridges"},
      {5, {130, 115, 22, 23, 22, 200, 206, 38, 9}, "type 5"},
      {32, {130, 115, 22, 23, 22, 200, 206, 38, 9}, "network scanner as type 5"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ExtractorContext s;
    ASSERT_EQ(ApplyExtractionDefaults(c.kind, &s), 1);
    // Must follow the order of KindCase's values, as the loop compares by index: "field 4" in a
    // failure is blockContrastMin.
    const int got[9] = {s.densityHigh,         s.densityLow,       s.pixelContrastMin,
                        s.filteredContrastMin, s.blockContrastMin, s.pixelWeaknessMax,
                        s.blockWeaknessMax,    s.weaknessCap,      s.headerCode};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], c.values[i]) << "field " << i;
    // Shared by every scanner kind.
    EXPECT_EQ(s.workResolution, 550);
    EXPECT_EQ(s.outputResolution, 500);
    EXPECT_EQ(s.headerSubCode, 2);
    EXPECT_EQ(s.textureThreshold, 8);
    EXPECT_EQ(s.equaliseHistogram, 1);
    EXPECT_EQ(s.adaptiveBinarisation, 0);
    EXPECT_EQ(s.keepInputCopy, 0);
    EXPECT_EQ(s.enhanceLevel, -1);
    EXPECT_EQ(s.smoothPasses, 1);
    EXPECT_EQ(s.passBase, 0);
    EXPECT_EQ(s.passSteps, 2);
    EXPECT_EQ(s.weaknessFloor, 20);
    EXPECT_EQ(s.cropMode, 1);
    // The presets write neither radius, so these two values come from the engine's own setup.
    EXPECT_EQ(s.binRadiusSmall, 3);
    EXPECT_EQ(s.binRadiusLarge, 7);
    EXPECT_EQ(s.headerLetters[0], 'V');
    EXPECT_EQ(s.headerLetters[1], 'Q');
  }
}

TEST(ApplyExtractionDefaults, NewerKindsKeepTheEngineDefaults) {
  for (int kind : {6, 7, kImageExtractionKind}) {
    SCOPED_TRACE(kind);
    ExtractorContext s;
    s.cropMode = 4;  // overwritten by the defaults
    ASSERT_EQ(ApplyExtractionDefaults(kind, &s), 1);
    ExtractorContext defaults;
    engine::InitExtractorContext(&defaults);
    engine::NormalizeExtractorContext(&defaults);
    // The scanner kinds share a crop mode of 1, so 0 shows that their common values were not
    // applied.
    EXPECT_EQ(s.cropMode, 0);
    EXPECT_EQ(s.workResolution, 500);
    EXPECT_EQ(s.enhanceLevel, 3);
    EXPECT_EQ(s.smoothPasses, defaults.smoothPasses);
    EXPECT_EQ(s.passSteps, 4);
    EXPECT_EQ(s.adaptiveBinarisation, 1);
    EXPECT_EQ(s.keepInputCopy, 1);
    EXPECT_EQ(s.pixelContrastMin, 19);
    EXPECT_EQ(s.headerCode, 0);
    EXPECT_EQ(s.headerLetters[0], 'V') << "letters are set for every known kind";
  }
}

TEST(ApplyExtractionDefaults, UnknownKindsGetPlainDefaults) {
  // Neighbours of the known keys: -1 and 8 around 0..7, 31 and 33 around 32, 127 and 129 around
  // 128.
  for (int kind : {-1, 8, 31, 33, 127, 129}) {
    ExtractorContext s;
    // A value other than the default, so that finding 19 afterwards proves the initialisation ran
    // although the call returns 0.
    s.pixelContrastMin = 1;
    EXPECT_EQ(ApplyExtractionDefaults(kind, &s), 0) << kind;
    EXPECT_EQ(s.pixelContrastMin, 19) << kind;
    // The engine's own first letter; 'V' is written only for kinds with a preset.
    EXPECT_EQ(s.headerLetters[0], 'Q') << kind;
  }
  // Kind 5 has a preset, so the 0 can only come from the null check.
  EXPECT_EQ(ApplyExtractionDefaults(5, nullptr), 0);
}

}  // namespace
}  // namespace scanner_api
