// The engine's reader and writer of ISO/IEC 19794-2 (template type 2002)
// and ANSI INCITS 378-2004 (template type 2003) finger-minutiae records.
//
// One finger view is written: the MinutiaSet's minutiae, with the engine's
// angles turned by 180 degrees as these records store them, and the
// extraction key byte in a vendor extended-data area of type 0x0144.
// Readers take the first view and read every one of its entries (no cut at
// 127 or 200 minutiae), bring the coordinates to 500 dpi and keep those
// inside the header's image size. They frame the kept minutiae in 16-pixel
// blocks with an 8-pixel margin: the frame ends at block 64 once it reaches
// past 1024 pixels, and a frame still wider than 64 blocks is cut evenly on
// both sides. A minutia on the frame's first column or row (x = 0 or y = 0
// included) is kept. The set is then sorted by y, then x, and its block map
// marked "no direction", since the records carry none.
// All functions are plain and re-entrant; untrusted bytes are read only
// through the bounds-checked record library.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "platform/minutiae/finger_view.h"

namespace engine {

// Extended-data area holding the extraction key byte.
inline constexpr uint16_t kKeyByteAreaType = 0x0144;
// Bytes of a written record besides its 6-byte minutiae.
inline constexpr int kIsoTemplateOverhead = 35;
inline constexpr int kAnsiTemplateOverhead = 37;
// Most minutiae the ANSI writer puts in a record.
inline constexpr int kMaxAnsiTemplateMinutiae = 200;
// CBEFF product identifier of written ANSI records: owner (high 16 bits)
// and product type of this kit.
inline constexpr uint32_t kCbeffProductId = 0x01510001;
// Resolution of written ANSI records, pixels per cm (500 dpi).
inline constexpr int kAnsiPixelsPerCm = 197;

// What the readers and the template turn need of a record: header fields,
// the first view's fields and raw minutia entries, and its first extended
// area.
struct StandardRecordHeader {
  int width = 0;
  int height = 0;
  int xResolution = 0;  // pixels per cm
  int yResolution = 0;
  int viewCount = 0;
  int reservedByte = 0;
  int fingerPosition = 0;
  int viewNumber = 0;
  int impressionType = 0;
  int fingerQuality = 0;
  std::vector<platform::minutiae::MinutiaEntry> minutiae;
  std::optional<platform::minutiae::ExtendedArea> firstArea;
};

// 1 and the header when the bytes hold a well-structured record of the
// format, else 0. Values are not validated.
int ReadIsoHeader(const uint8_t* bytes, int length, StandardRecordHeader* header);
int ReadAnsiHeader(const uint8_t* bytes, int length, StandardRecordHeader* header);

// Angle conversions between engine degrees and the stored units.
uint8_t IsoAngleByte(int angle);
int AngleFromIsoByte(uint8_t byte);
uint8_t AnsiAngleByte(int angle);
int AngleFromAnsiByte(uint8_t byte);

// Writes the set's minutiae, shifted by the context's crop origin, as an ISO
// record of `width` x `height` pixels at `dpi`. Writes at most
// (bufferLength - 35) / 6 minutiae and at most 255, lowering the set's count
// when it held more; minutiae outside the image are left out. `written` is 0
// when the buffer is too small or `dpi` is not positive.
void WriteIsoTemplate(const ExtractorContext& context, MinutiaSet* set, uint8_t keyByte,
                      uint8_t* output, int* written, int bufferLength, int width, int height,
                      int dpi);

// Writes at most 200 minutiae, shifted by the offsets, as an ANSI record at
// 197 pixels per cm; the set is not changed. 1, or 0 (written 0) when the
// buffer cannot hold the record's fixed part.
int WriteAnsiTemplate(const MinutiaSet& set, uint8_t keyByte, int xOffset, int yOffset,
                      uint8_t* output, int* written, int bufferLength, int width, int height,
                      int fingerPosition, int impressionType, int fingerQuality);

// Read the first view into the set and the key byte into the info. 1 on
// success; 0 (and an empty set) when the record does not read or its
// resolution is 0.
int ParseIsoTemplate(MinutiaSet* set, ExtractionInfo* info, const uint8_t* bytes, int length);
int ParseAnsiTemplate(const uint8_t* bytes, int length, MinutiaSet* set, ExtractionInfo* info);

}  // namespace engine
