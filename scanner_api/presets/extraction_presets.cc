#include "scanner_api/presets/extraction_presets.h"

namespace scanner_api {
namespace {

// Thresholds that differ between the older scanner kinds.
struct KindThresholds {
  uint8_t densityHigh, densityLow;
  uint8_t pixelContrastMin, filteredContrastMin, blockContrastMin;
  uint8_t pixelWeaknessMax, blockWeaknessMax;
  uint8_t weaknessCap;
  uint8_t headerCode;
};

// Kinds 0..5 and 32 (which shares the row of kind 5); kinds 6, 7 and 128 keep the engine values.
constexpr KindThresholds kThresholds[] = {
    // Kind 0
    {.densityHigh = 130,
     .densityLow = 115,
     .pixelContrastMin = 15,
     .filteredContrastMin = 22,
     .blockContrastMin = 20,
     .pixelWeaknessMax = 191,
     .blockWeaknessMax = 203,
     .weaknessCap = 25,
     .headerCode = 4},
    // Kind 1
    {.densityHigh = 130,
     .densityLow = 115,
     .pixelContrastMin = 15,
     .filteredContrastMin = 22,
     .blockContrastMin = 20,
     .pixelWeaknessMax = 191,
     .blockWeaknessMax = 203,
     .weaknessCap = 25,
     .headerCode = 9},
    // Kind 2
    {.densityHigh = 130,
     .densityLow = 115,
     .pixelContrastMin = 22,
     .filteredContrastMin = 24,
     .blockContrastMin = 20,
     .pixelWeaknessMax = 200,
     .blockWeaknessMax = 206,
     .weaknessCap = 26,
     .headerCode = 9},
    // Kind 3
    {.densityHigh = 130,
     .densityLow = 115,
     .pixelContrastMin = 22,
     .filteredContrastMin = 20,
     .blockContrastMin = 20,
     .pixelWeaknessMax = 200,
     .blockWeaknessMax = 206,
     .weaknessCap = 33,
     .headerCode = 9},
    // Kind 4
    {.densityHigh = 115,
     .densityLow = 115,
     .pixelContrastMin = 22,
     .filteredContrastMin = 23,
     .blockContrastMin = 25,
     .pixelWeaknessMax = 200,
     .blockWeaknessMax = 190,
     .weaknessCap = 30,
     .headerCode = 9},
    // Kinds 5 and 32
    {.densityHigh = 130,
     .densityLow = 115,
     .pixelContrastMin = 22,
     .filteredContrastMin = 23,
     .blockContrastMin = 22,
     .pixelWeaknessMax = 200,
     .blockWeaknessMax = 206,
     .weaknessCap = 38,
     .headerCode = 9},
};

int ThresholdIndex(int kind) {
  if (kind >= 0 && kind <= 5) return kind;
  return kind == 32 ? 5 : -1;
}

void ApplyThresholds(const KindThresholds& t, engine::ExtractorContext* s) {
  s->densityHigh = t.densityHigh;
  s->densityLow = t.densityLow;
  s->pixelContrastMin = t.pixelContrastMin;
  s->filteredContrastMin = t.filteredContrastMin;
  s->blockContrastMin = t.blockContrastMin;
  s->pixelWeaknessMax = t.pixelWeaknessMax;
  s->blockWeaknessMax = t.blockWeaknessMax;
  s->weaknessCap = t.weaknessCap;
  s->headerCode = t.headerCode;
}

// What every scanner kind shares: images resampled to 550 dpi, equalised
// and cropped, one light smoothing pass and the plain local-mean
// binarisation.
void ApplyScannerCommon(engine::ExtractorContext* s) {
  s->workResolution = 550;
  s->outputResolution = 500;
  s->headerSubCode = 2;
  s->textureThreshold = 8;
  s->equaliseHistogram = 1;
  s->passBase = 0;
  s->keepInputCopy = 0;
  s->adaptiveBinarisation = 0;
  s->weaknessFloor = 20;
  s->passSteps = 2;
  s->smoothPasses = 1;
  s->enhanceLevel = -1;
  s->cropMode = 1;
}

}  // namespace

int ApplyExtractionDefaults(int kind, engine::ExtractorContext* settings) {
  if (settings == nullptr) return 0;
  engine::InitExtractorContext(settings);
  const int index = ThresholdIndex(kind);
  if (index >= 0) {
    ApplyThresholds(kThresholds[index], settings);
    ApplyScannerCommon(settings);
  } else if (kind != 6 && kind != 7 && kind != kImageExtractionKind) {
    return 0;
  }
  engine::NormalizeExtractorContext(settings);
  settings->headerLetters = {'V', 'Q'};
  return 1;
}

}  // namespace scanner_api
