// The five finger-minutiae record kinds this library reads, validates and
// writes, numbered by their standard codes (callers pass these numbers
// around as plain integers).
#pragma once

#include <cstddef>
#include <optional>

namespace platform::minutiae {

enum class RecordFormat : int {
  kAnsi378 = 1,         // ANSI INCITS 378-2004, version " 20"
  kIso19794 = 2,        // ISO/IEC 19794-2:2005 record, version " 20"
  kIsoNormalCard = 3,   // ISO/IEC 19794-2:2005 normal card: 5-byte minutiae, no header
  kIsoCompactCard = 4,  // ISO/IEC 19794-2:2005 compact card: 3-byte minutiae, no header
  kAnsi030 = 5,         // ANSI INCITS 378 version "030"
};

// The format of a standard code 1..5, or nothing for any other number.
inline std::optional<RecordFormat> FormatFromCode(int code) {
  if (code < 1 || code > 5) return std::nullopt;
  return static_cast<RecordFormat>(code);
}

inline bool IsCardFormat(RecordFormat f) {
  return f == RecordFormat::kIsoNormalCard || f == RecordFormat::kIsoCompactCard;
}

// Bytes per minutia in the card formats (0 for the header formats).
inline size_t CardEntrySize(RecordFormat f) {
  return f == RecordFormat::kIsoNormalCard ? 5 : f == RecordFormat::kIsoCompactCard ? 3 : 0;
}

// Card coordinates are fractions of a millimetre, not pixels: units per cm.
inline int CardUnitsPerCm(RecordFormat f) {
  return f == RecordFormat::kIsoNormalCard ? 1000 : f == RecordFormat::kIsoCompactCard ? 100 : 0;
}

}  // namespace platform::minutiae
