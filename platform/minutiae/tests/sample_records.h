// Small valid records of every format, built through the library, for tests
// that corrupt or round-trip them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/minutiae/finger_minutiae_record.h"

namespace platform::minutiae::testing {

inline std::vector<uint8_t> ReadDataFile(const std::string& name) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/platform/minutiae/tests/data/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Three minutiae reaching the image's last column and row, a ridge-count
// area and a core area: touches every value the validator looks at.
inline FingerView SampleView(RecordFormat format, int width, int height) {
  bool iso = format == RecordFormat::kIso19794;
  FingerView v;
  v.finger_position = 2;
  v.finger_quality = 80;
  v.minutiae = {
      {kMinutiaRidgeEnding, 10, 20, uint8_t(iso ? 200 : 100), 50},
      {kMinutiaBifurcation, uint16_t(width - 1), uint16_t(height - 1), 0, 0},
      {kMinutiaOther, 0, 0, 179, 100},
  };
  v.areas.push_back({kAreaRidgeCounts, {1, 0, 1, 5}});
  // One core with an angle at (100, 100); no deltas.
  if (iso) {
    v.areas.push_back({kAreaCoresDeltas, {1, 0x40, 100, 0, 100, 250, 0}});
  } else {
    v.areas.push_back({kAreaCoresDeltas, {0x41, 0, 100, 0, 100, 90, 0x00}});
  }
  v.areas.push_back({0x0144, {7}});
  return v;
}

inline FingerMinutiaeRecord SampleRecord(RecordFormat format) {
  FingerMinutiaeRecord record(format);
  RecordHeader& h = record.header();
  if (format == RecordFormat::kIsoNormalCard || format == RecordFormat::kIsoCompactCard) {
    FingerView v;
    uint16_t top = format == RecordFormat::kIsoNormalCard ? 0x3FFF : 0xFF;
    uint8_t top_angle = format == RecordFormat::kIsoNormalCard ? 255 : 63;
    v.minutiae = {{kMinutiaRidgeEnding, 51, 102, 10, 0},
                  {kMinutiaBifurcation, top, top, top_angle, 0},
                  {kMinutiaOther, 0, 0, 0, 0}};
    (void)record.AddView(std::move(v));
    return record;
  }
  h.cbeff_product_id = format == RecordFormat::kIso19794 ? 0 : 0x00420011;
  if (format == RecordFormat::kAnsi030) {
    FingerView v = SampleView(format, 400, 500);
    v.width = 400;
    v.height = 500;
    v.x_resolution = v.y_resolution = 197;
    (void)record.AddView(std::move(v));
    return record;
  }
  h.width = 400;
  h.height = 500;
  h.x_resolution = h.y_resolution = 197;
  (void)record.AddView(SampleView(format, 400, 500));
  return record;
}

inline std::vector<uint8_t> SampleBytes(RecordFormat format) {
  std::vector<uint8_t> bytes;
  (void)SampleRecord(format).Encode(bytes);
  return bytes;
}

}  // namespace platform::minutiae::testing
