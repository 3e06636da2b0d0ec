// MinutiaeRecord: the neutral form every template kind is read into and
// written from, whatever its source (compact template, ISO or ANSI record,
// card data). Coordinates stay in the source's units (pixels, or card
// units) with the resolution that describes them; angles are degrees in the
// records' convention (the engine angle + 180, modulo 360).
//
// Plain values that own their views, minutiae and block maps; destroying a
// record frees everything it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/records/template_kind.h"

namespace engine {

struct RecordMinutia {
  float x = 0;
  float y = 0;
  float angle = 0;  // degrees, record convention
  float quality = 0;
  int32_t type = 0;  // 1 ridge ending, 2 bifurcation, 0 other
};

struct RecordBlockMap {
  int32_t width = 0;  // in blocks
  int32_t height = 0;
  int32_t blockSize = 16;
  std::vector<uint8_t> data;  // width x height, row after row, 255 = no value
};

struct ViewExtension {
  std::optional<int> key;  // extraction key byte
  std::optional<RecordBlockMap> blockMap;
};

struct RecordFingerView {
  int32_t fingerPosition = 0;
  int32_t viewNumber = 0;
  int32_t impressionType = 0;
  int32_t fingerQuality = 0;
  int32_t width = 0;
  int32_t height = 0;
  // Dots per inch; for card kinds the record units (2540: 0.01 mm, 254: 0.1 mm).
  int32_t xResolution = 0;
  int32_t yResolution = 0;
  std::vector<RecordMinutia> minutiae;
  std::optional<ViewExtension> extension;
  int64_t captureTime = 0;  // seconds since 1970, UTC; 0 = none

  int32_t minutiaCount() const { return static_cast<int32_t>(minutiae.size()); }
};

struct MinutiaeRecord {
  int32_t width = 0;  // pixels, at most 2048 when read
  int32_t height = 0;
  int32_t xResolution = 0;  // dots per inch
  int32_t yResolution = 0;
  std::vector<RecordFingerView> views;
  TemplateKind kind = TemplateKind::kNotRecognised;
  int32_t sizeLimit = 0;  // compact-template size limit (0 = none)

  int32_t viewCount() const { return static_cast<int32_t>(views.size()); }
};

// Frees the record with everything it holds and clears the pointer.
void FreeMinutiaeRecord(std::unique_ptr<MinutiaeRecord>* record);

// Frees only the views.
void FreeMinutiaeRecordViews(MinutiaeRecord* record);

// Frees a buffer from WriteRecordTemplate and clears the pointer.
void FreeTemplateBuffer(std::unique_ptr<std::vector<uint8_t>>* buffer);

}  // namespace engine
