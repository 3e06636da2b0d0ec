// Settings of one extractor (image preparation, binarisation, enhancement,
// segmentation thresholds, working resolution, template layout) and the few
// values extraction hands back (crop origin and size, chosen template
// layout). A plain value; the scanner API writes its per-scanner presets over
// the defaults and then calls NormalizeExtractorContext.
#pragma once

#include <array>
#include <cstdint>

namespace engine {

struct ExtractorContext {
  int32_t adaptiveBinarisation = 1;
  int32_t equaliseHistogram = 0;
  int32_t textureThreshold = 16;
  int32_t enhanceLevel = 3;  // -1 (custom) .. 3
  int32_t cropMode = 0;
  int32_t binRadiusSmall = 3;
  int32_t binRadiusMedium = 5;
  int32_t binRadiusLarge = 7;
  uint8_t densityHigh = 130;
  uint8_t densityLow = 115;
  uint8_t pixelContrastMin = 19;
  uint8_t filteredContrastMin = 23;
  uint8_t blockContrastMin = 17;
  uint8_t pixelWeaknessMax = 196;
  uint8_t blockWeaknessMax = 207;
  int32_t smoothPasses = 2;
  uint8_t weaknessCap = 30;
  uint8_t weaknessFloor = 20;
  int32_t passBase = 0;
  int32_t passSteps = 4;
  int32_t removeOpposedPairs = 1;
  int32_t keepInputCopy = 1;
  int32_t exportMask = 0;
  // Caller-owned rows of the working size that receive the foreground mask
  // (255 background, 0 foreground) when exportMask is 1; not owned here.
  uint8_t** maskRows = nullptr;
  int32_t minMinutiaeMode = 1;  // 0 -> 10, 1 -> 12, other -> 15 minutiae needed
  int32_t workResolution = 500;
  int32_t outputResolution = 500;
  // Outputs.
  int32_t cropX = 0;
  int32_t cropY = 0;
  int32_t cropWidth = 0;
  int32_t cropHeight = 0;
  // Compact-template header bytes 5..7 and layout.
  uint8_t headerCode = 0;
  uint8_t headerSubCode = 0;
  std::array<char, 2> headerLetters = {'Q', 'V'};
  uint8_t bytesPerMinutia = 4;  // 4 or 5
  uint8_t packedBlockMap = 1;   // 1: two blocks per byte
  uint8_t fitMode = 0;          // 0 crop around the centre, 1 crop from the bottom
};

// Writes every default; cropWidth and cropHeight keep their contents.
void InitExtractorContext(ExtractorContext* context);

// Brings the smoothing settings in line with enhanceLevel. The per-pixel
// pass count (passBase plus at most passSteps) never exceeds 7 afterwards,
// because the smoothing stage stores it in three bits.
void NormalizeExtractorContext(ExtractorContext* context);

// Minimum number of minutiae for a successful extraction.
int MinimumMinutiae(const ExtractorContext& context);

}  // namespace engine
