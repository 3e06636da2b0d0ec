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

// Kinds 0..5 and 32 (index 6); kinds 6, 7 and 128 keep the engine values.
constexpr KindThresholds kThresholds[] = {
    {130, 115, 15, 22, 20, 191, 203, 25, 4},  // kind 0
    {130, 115, 15, 22, 20, 191, 203, 25, 9},  // kind 1
    {130, 115, 22, 24, 20, 200, 206, 26, 9},  // kind 2
    {130, 115, 22, 20, 20, 200, 206, 33, 9},  // kind 3
    {115, 115, 22, 23, 25, 200, 190, 30, 9},  // kind 4
    {130, 115, 22, 23, 22, 200, 206, 38, 9},  // kinds 5 and 32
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
