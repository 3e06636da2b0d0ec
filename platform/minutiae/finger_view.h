// One finger view of a minutiae record: its header fields, minutiae and
// extended-data areas, all in the units the record stores (pixels or card
// units, angle steps of the format). Plain values: copy, move and compare.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::minutiae {

// Minutia type codes of every format (bits 15-14 of the x word).
inline constexpr uint8_t kMinutiaOther = 0;
inline constexpr uint8_t kMinutiaRidgeEnding = 1;
inline constexpr uint8_t kMinutiaBifurcation = 2;

struct MinutiaEntry {
  uint8_t type = kMinutiaOther;
  uint16_t x = 0;
  // The whole stored y word: bits 15-14 are reserved, so a y above 16383
  // read from a record means those bits were set (refused by validation).
  uint16_t y = 0;
  uint8_t angle = 0;    // ANSI 2-degree steps, ISO 360/256, compact card 360/64
  uint8_t quality = 0;  // 0 not reported; the card formats carry none
  bool operator==(const MinutiaEntry&) const = default;
};

// Extended-data area type codes with a defined layout.
inline constexpr uint16_t kAreaRidgeCounts = 0x0001;
inline constexpr uint16_t kAreaCoresDeltas = 0x0002;
inline constexpr uint16_t kAreaZonalQuality = 0x0003;  // ISO records only

struct ExtendedArea {
  uint16_t type = 0;
  std::vector<uint8_t> data;  // without the 4-byte area header
  bool operator==(const ExtendedArea&) const = default;
};

struct FingerView {
  uint8_t finger_position = 0;  // 0 unknown, 1-5 right thumb..little, 6-10 left
  uint8_t view_number = 0;      // 0..15 in " 20" records, a whole byte in "030"
  uint8_t impression_type = 0;  // 0..15 in " 20" records, a whole byte in "030"
  uint8_t finger_quality = 0;
  // Fields that only "030" records carry per view; " 20" records keep the
  // image size and resolution in the record header instead.
  uint16_t quality_algorithm_owner = 0;
  uint16_t quality_algorithm_id = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t x_resolution = 0;  // pixels per centimetre
  uint16_t y_resolution = 0;
  std::vector<MinutiaEntry> minutiae;
  std::vector<ExtendedArea> areas;
  bool operator==(const FingerView&) const = default;
};

}  // namespace platform::minutiae
