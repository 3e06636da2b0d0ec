/*
 * Looks a kind up in a fixed table and fills the extractor settings in steps: the engine's
 * defaults, then, where the preset has thresholds, those and the values the scanner kinds share,
 * then normalisation and last the header letters. The order matters, since a later step may
 * overwrite or adjust what an earlier one wrote. An unknown kind stops after the defaults.
 */
#include "scanner_api/presets/extraction_presets.h"

#include <optional>

namespace scanner_api {
namespace {

// Thresholds that differ between the older scanner kinds.
struct KindThresholds {
  // The fields carry the names of the settings they are copied to. A threshold added here takes
  // effect only once ApplyThresholds copies it too.
  uint8_t densityHigh, densityLow;
  uint8_t pixelContrastMin, filteredContrastMin, blockContrastMin;
  uint8_t pixelWeaknessMax, blockWeaknessMax;
  uint8_t weaknessCap;
  uint8_t headerCode;
};

// Used by keys 5 and 32 alike, so a change here moves both kinds.
constexpr KindThresholds kType5Thresholds = {.densityHigh = 130,
                                             .densityLow = 115,
                                             .pixelContrastMin = 22,
                                             .filteredContrastMin = 23,
                                             .blockContrastMin = 22,
                                             .pixelWeaknessMax = 200,
                                             .blockWeaknessMax = 206,
                                             .weaknessCap = 38,
                                             .headerCode = 9};

// One preset per key: the scanner kinds whose records start from it, and the
// image extraction API's. A preset without thresholds keeps the engine's
// values; every other one adds what the scanner kinds share.
struct Preset {
  int key;
  std::optional<KindThresholds> thresholds;
};

// Keys have gaps, so an entry's place in the table means nothing and the lookup goes by key. Keys
// 0 and 1 differ only in their header code, 4 against 9.
constexpr Preset kPresets[] = {
    {0, KindThresholds{.densityHigh = 130,
                       .densityLow = 115,
                       .pixelContrastMin = 15,
                       .filteredContrastMin = 22,
                       .blockContrastMin = 20,
                       .pixelWeaknessMax = 191,
                       .blockWeaknessMax = 203,
                       .weaknessCap = 25,
                       .headerCode = 4}},
    {1, KindThresholds{.densityHigh = 130,
                       .densityLow = 115,
                       .pixelContrastMin = 15,
                       .filteredContrastMin = 22,
                       .blockContrastMin = 20,
                       .pixelWeaknessMax = 191,
                       .blockWeaknessMax = 203,
                       .weaknessCap = 25,
                       .headerCode = 9}},
    {2, KindThresholds{.densityHigh = 130,
                       .densityLow = 115,
                       .pixelContrastMin = 22,
                       .filteredContrastMin = 24,
                       .blockContrastMin = 20,
                       .pixelWeaknessMax = 200,
                       .blockWeaknessMax = 206,
                       .weaknessCap = 26,
                       .headerCode = 9}},
    {3, KindThresholds{.densityHigh = 130,
                       .densityLow = 115,
                       .pixelContrastMin = 22,
                       .filteredContrastMin = 20,
                       .blockContrastMin = 20,
                       .pixelWeaknessMax = 200,
                       .blockWeaknessMax = 206,
                       .weaknessCap = 33,
                       .headerCode = 9}},
    {4, KindThresholds{.densityHigh = 115,
                       .densityLow = 115,
                       .pixelContrastMin = 22,
                       .filteredContrastMin = 23,
                       .blockContrastMin = 25,
                       .pixelWeaknessMax = 200,
                       .blockWeaknessMax = 190,
                       .weaknessCap = 30,
                       .headerCode = 9}},
    {5, kType5Thresholds},
    {6, std::nullopt},
    {7, std::nullopt},
    // The network scanner extracts as type 5.
    {32, kType5Thresholds},
    {kImageExtractionKind, std::nullopt},
};

// Returns the first entry with the key, so a second one with the same key would never be reached.
// The pointer leads into the constant table and stays valid; a key without an entry, such as 8,
// gives null.
const Preset* PresetOf(int key) {
  for (const Preset& preset : kPresets) {
    if (preset.key == key) return &preset;
  }
  return nullptr;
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
  // Lies below every weaknessCap in the table, the lowest of which is 25.
  s->weaknessFloor = 20;
  s->passSteps = 2;
  s->smoothPasses = 1;
  s->enhanceLevel = -1;
  s->cropMode = 1;
}

}  // namespace

int ApplyExtractionDefaults(int kind, engine::ExtractorContext* settings) {
  // Null returns 0 as an unknown kind does, so the return value alone does not tell the two apart.
  if (settings == nullptr) return 0;
  // Comes before the lookup so that an unknown kind also leaves with the engine's defaults and not
  // with what the caller had in the settings.
  engine::InitExtractorContext(settings);
  const Preset* preset = PresetOf(kind);
  if (preset == nullptr) return 0;
  if (preset->thresholds) {
    // The two calls write different fields, so their order between themselves is free, but both
    // must follow the initialisation, which would overwrite their values.
    ApplyThresholds(*preset->thresholds, settings);
    ApplyScannerCommon(settings);
  }
  // Runs after the kind's values are in place so that it works on those and not on the bare
  // defaults.
  engine::NormalizeExtractorContext(settings);
  // Written for known kinds with or without thresholds; an unknown kind has already returned and
  // keeps the letters of the initialisation.
  settings->headerLetters = {'V', 'Q'};
  return 1;
}

}  // namespace scanner_api
