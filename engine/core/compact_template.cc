/*
 * Converts a MinutiaSet to a compact byte template and back. WriteCompactTemplate narrows the set
 * to what the format can hold, lets CompactTemplateLayout pick record size and map packing, then
 * emits header, records and block map in that order. The choice travels in the context's
 * bytesPerMinutia and packedBlockMap, so both must be current when the bytes are written. On the
 * way in, CheckCompactTemplate has to come before ParseCompactTemplate, which follows the header's
 * counts without knowing a length.
 */
#include "engine/core/compact_template.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/template_size_fit.h"

namespace engine {
namespace {

// A short record keeps half the coordinate in one byte: 511 / 2 = 255 still fits, while 512 would
// give 256 and wrap to 0.
constexpr int kShortRecordCoordinateLimit = 512;
constexpr uint8_t kByteMapFlag = 0x80;
constexpr uint8_t kUnusableCode = 15;

int MapBytes(int blocks, bool packed) { return packed ? (blocks + 1) / 2 : blocks; }

bool CoordinatesFitShortRecords(const MinutiaSet& set) {
  for (int i = 0; i < set.count; ++i) {
    if (set.x[i] >= kShortRecordCoordinateLimit || set.y[i] >= kShortRecordCoordinateLimit) {
      return false;
    }
  }
  return true;
}

// The header has six bits per map side; a 64th column or row is dropped.
void LimitMapToHeader(MinutiaSet* set) {
  set->blockWidth = std::min<uint8_t>(set->blockWidth, kMaxCompactMapSide);
  set->blockHeight = std::min<uint8_t>(set->blockHeight, kMaxCompactMapSide);
}

// Saturates rather than masks, because bit 7 of the same byte carries an angle or type bit.
uint8_t Quality7(uint8_t quality) { return std::min<uint8_t>(quality, 127); }

// Angles read from 9-bit fields or other records may lie outside 0..359.
int NormalAngle(int angle) { return ((angle % 360) + 360) % 360; }

// The ten-bit x and y straddle byte borders. For x = 677 and y = 300, r[0] is 169, r[1] is (1 <<
// 6) | 18 = 82 and the high nibble of r[2] is 12; ReadLongRecord gets back 169 * 4 + 82 / 64 = 677
// and 18 * 16 + 12 = 300.
void WriteLongRecord(const MinutiaSet& set, int i, uint8_t* r) {
  const unsigned x = static_cast<unsigned>(set.x[i]) & 0x3FF;
  const unsigned y = static_cast<unsigned>(set.y[i]) & 0x3FF;
  const unsigned angle = static_cast<unsigned>(NormalAngle(set.angle[i]));
  r[0] = static_cast<uint8_t>(x >> 2);
  r[1] = static_cast<uint8_t>(((x & 3) << 6) | (y >> 4));
  r[2] = static_cast<uint8_t>(((y & 15) << 4) | (set.type[i] & 15));
  r[3] = static_cast<uint8_t>(angle >> 1);
  r[4] = static_cast<uint8_t>(((angle & 1) << 7) | Quality7(set.quality[i]));
}

void WriteShortRecord(const MinutiaSet& set, int i, uint8_t* r) {
  r[0] = static_cast<uint8_t>(set.x[i] / 2);
  r[1] = static_cast<uint8_t>(set.y[i] / 2);
  // Scales 0..359 degrees to 0..254, rounded to nearest. 90 gives 64 and reads back as 90, but 91
  // also gives 64 and loses a degree. Without NormalAngle, an angle of 400 would overflow the
  // byte.
  r[2] = static_cast<uint8_t>((NormalAngle(set.angle[i]) * 70833 + 50000) / 100000);
  r[3] = static_cast<uint8_t>(((set.type[i] & 1) << 7) | Quality7(set.quality[i]));
}

// Position fields of a record, shared by the reader and the checker.
int LongRecordX(const uint8_t* r) { return r[0] * 4 + r[1] / 64; }
int LongRecordY(const uint8_t* r) { return (r[1] % 64) * 16 + r[2] / 16; }
int ShortRecordX(const uint8_t* r) { return 2 * r[0]; }
int ShortRecordY(const uint8_t* r) { return 2 * r[1]; }

void ReadLongRecord(const uint8_t* r, MinutiaSet* set, int i) {
  set->x[i] = static_cast<int16_t>(LongRecordX(r));
  set->y[i] = static_cast<int16_t>(LongRecordY(r));
  set->type[i] = r[2] % 16;
  set->angle[i] = static_cast<int16_t>(r[3] * 2 + r[4] / 128);
  set->quality[i] = r[4] % 128;
}

void ReadShortRecord(const uint8_t* r, MinutiaSet* set, int i) {
  set->x[i] = static_cast<int16_t>(ShortRecordX(r));
  set->y[i] = static_cast<int16_t>(ShortRecordY(r));
  // Adding about half the divisor rounds to nearest. Byte 255, which WriteShortRecord does not
  // produce, reads as 360.
  set->angle[i] = static_cast<int16_t>((r[2] * 100000 + 35416) / 70833);
  set->type[i] = r[3] / 128;
  set->quality[i] = r[3] % 128;
}

uint8_t* WriteBlockMap(const MinutiaSet& set, bool packed, uint8_t* out) {
  const int width = set.blockWidth, height = set.blockHeight;
  if (!packed) {
    for (int row = 0; row < height; ++row) out = std::copy_n(set.blockMap[row].begin(), width, out);
    return out;
  }
  // The index counts blocks over the whole map, not per row, to match MapBytes. The even step
  // assigns the byte and so clears its low nibble, which the odd step then fills with an OR.
  int index = 0;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column, ++index) {
      const uint8_t code = PackBlockValue(set.blockMap[row][column]);
      if (index % 2 == 0) {
        out[index / 2] = static_cast<uint8_t>(code << 4);
      } else {
        out[index / 2] |= code;
      }
    }
  }
  return out + (index + 1) / 2;
}

// Packed maps hold two blocks a byte, high nibble first, running on across
// row ends; a row may therefore start on a low nibble. Called for every
// template a match reads, so rows are decoded a byte at a time.
void ReadBlockMap(const uint8_t* in, bool packed, MinutiaSet* set) {
  const int width = set->blockWidth, height = set->blockHeight;
  if (!packed) {
    for (int row = 0; row < height; ++row, in += width) {
      std::memcpy(set->blockMap[row].data(), in, static_cast<size_t>(width));
    }
    return;
  }
  std::array<uint8_t, 16> values;
  for (int code = 0; code < 16; ++code) values[code] = UnpackBlockCode(static_cast<uint8_t>(code));
  int index = 0;
  for (int row = 0; row < height; ++row) {
    uint8_t* out = set->blockMap[row].data();
    int column = 0;
    // With width 5, row 0 ends on the high nibble of byte 2, so row 1 must take that byte's low
    // nibble before the loop below can work on whole bytes.
    if (index % 2 == 1 && width > 0) {
      out[column++] = values[in[index / 2] & 15];
      ++index;
    }
    for (; column + 1 < width; column += 2, index += 2) {
      const uint8_t byte = in[index / 2];
      out[column] = values[byte >> 4];
      out[column + 1] = values[byte & 15];
    }
    if (column < width) {
      out[column] = values[in[index / 2] >> 4];
      ++index;
    }
  }
}

void EnsureCapacity(MinutiaSet* set, int n) {
  if (set->capacity() >= n) return;
  set->x.resize(n);
  set->y.resize(n);
  set->angle.resize(n);
  set->quality.resize(n);
  set->type.resize(n);
}

void WriteHeader(const ExtractorContext& c, const MinutiaSet& set, uint8_t keyByte, uint8_t* out) {
  // One byte tells the reader both sizes: 0x45 >> 3 = 8 is the header size and 0x45 & 7 = 5 the
  // record size.
  out[0] = static_cast<uint8_t>(0x40 + c.bytesPerMinutia);
  out[1] = static_cast<uint8_t>(set.count);
  out[2] = static_cast<uint8_t>(set.blockWidth | (c.packedBlockMap == 1 ? 0 : kByteMapFlag));
  out[3] = set.blockHeight;
  out[4] = keyByte;
  out[5] = static_cast<uint8_t>(c.headerCode * 8 + c.headerSubCode);
  out[6] = static_cast<uint8_t>(c.headerLetters[0]);
  out[7] = static_cast<uint8_t>(c.headerLetters[1]);
}

}  // namespace

uint8_t PackBlockValue(uint8_t value) {
  if (IsUnusableBlock(value) || value > 127) return kUnusableCode;
  // Direction codes wrap at 180 degrees: 116..126 round to code 0.
  const int code = (value + 4) / 8;
  // Code 15 is reserved for unusable blocks, so directions that round to 15 or 16 must wrap: 115
  // gives 14, but 116 gives 120 / 8 = 15 and becomes 0.
  return static_cast<uint8_t>(code >= kUnusableCode ? 0 : code);
}

uint8_t UnpackBlockCode(uint8_t code) {
  return code == kUnusableCode ? kBackgroundBlock : static_cast<uint8_t>(8 * code);
}

// Gives up map precision before minutia precision. With 100 minutiae and 20 x 20 blocks the three
// layouts take 908, 708 and 608 bytes. Even the last may exceed the length, so the caller must
// compare the result.
int CompactTemplateLayout(ExtractorContext* context, const MinutiaSet* set, int length) {
  if (set == nullptr) return 0;
  const int n = std::max(set->count, 0);
  const int blocks = set->blockWidth * set->blockHeight;
  context->bytesPerMinutia = 5;
  context->packedBlockMap = 0;
  int size = kCompactHeaderSize + 5 * n + blocks;
  if (size <= length) return size;
  context->packedBlockMap = 1;
  size = kCompactHeaderSize + 5 * n + MapBytes(blocks, true);
  if (size <= length || !CoordinatesFitShortRecords(*set)) return size;
  context->bytesPerMinutia = 4;
  return kCompactHeaderSize + 4 * n + MapBytes(blocks, true);
}

void WriteCompactTemplate(ExtractorContext* context, MinutiaSet* set, uint8_t keyByte,
                          uint8_t* output, int length) {
  if (output == nullptr || length <= 0) return;
  // Clearing comes before the remaining checks so that each later early return leaves zeros, as do
  // the bytes after a short template.
  std::memset(output, 0, static_cast<size_t>(length));
  if (set == nullptr || length < kCompactHeaderSize) return;
  set->count = std::clamp(set->count, 0, set->capacity());
  if (set->count == 0) return;
  // Minutiae outside the frame would be refused by CheckCompactTemplate, and
  // no record can hold them; the count limit applies to what is kept.
  LimitMapToHeader(set);
  ClipMinutiaSetToMap(set);
  set->count = std::min(set->count, kMaxCompactMinutiae);
  if (CompactTemplateLayout(context, set, length) > length) {
    FitToTemplateSize(context, set, nullptr, length);
    ClipMinutiaSetToMap(set);
  }
  const bool packed = context->packedBlockMap == 1;
  // Computed afresh because fitting and clipping may have changed the set. If it is still too
  // large, or nothing is left, the zeroed buffer stands.
  const int size = kCompactHeaderSize + set->count * context->bytesPerMinutia +
                   MapBytes(set->blockWidth * set->blockHeight, packed);
  if (set->count == 0 || size > length) return;
  WriteHeader(*context, *set, keyByte, output);
  uint8_t* out = output + kCompactHeaderSize;
  for (int i = 0; i < set->count; ++i, out += context->bytesPerMinutia) {
    if (context->bytesPerMinutia == 5) {
      WriteLongRecord(*set, i, out);
    } else {
      WriteShortRecord(*set, i, out);
    }
  }
  WriteBlockMap(*set, packed, out);
}

int CompactTemplateSize(const uint8_t* bytes) {
  if (bytes == nullptr) return 0;
  const int width = bytes[2] & 0x3F;
  const int height = bytes[3] & 0x3F;
  const bool packed = (bytes[2] & kByteMapFlag) == 0;
  return (bytes[0] >> 3) + bytes[1] * (bytes[0] & 7) + MapBytes(width * height, packed);
}

int CheckCompactTemplate(const uint8_t* bytes, int length) {
  if (bytes == nullptr || length < kCompactHeaderSize) return 0;
  const int count = bytes[1];
  const int width = bytes[2] & 0x3F;
  const int height = bytes[3] & 0x3F;
  const int record = bytes[0] & 7;
  const int header = bytes[0] >> 3;
  if (count < 1 || count > kMaxCompactMinutiae) return 0;
  if (width < 1 || height < 1) return 0;
  if (record != 4 && record != 5) return 0;
  const bool packed = (bytes[2] & kByteMapFlag) == 0;
  const int needed = header + count * record + MapBytes(width * height, packed);
  // Bounds the record reads below. ParseCompactTemplate gets no length and relies on this same sum
  // for its records and map.
  if (length < std::max(needed, kCompactHeaderSize)) return 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = bytes + header + i * record;
    const int x = record == 5 ? LongRecordX(r) : ShortRecordX(r);
    const int y = record == 5 ? LongRecordY(r) : ShortRecordY(r);
    // Allows one block of slack beyond the map: with width 20, x = 335 passes and 336 fails.
    // ParseCompactTemplate pulls 320..335 back to 319.
    if (x > 16 * width + 15 || y > 16 * height + 15) return 0;
  }
  return 1;
}

int CompactTemplateRecordCount(const uint8_t* bytes, int length) {
  if (bytes == nullptr || length < kCompactHeaderSize) return 0;
  const int record = bytes[0] & 7;
  const int header = bytes[0] >> 3;
  // These tests keep the division below from a zero divisor and a negative numerator. With 30
  // bytes and an 8-byte header, 22 / 5 = 4 long records are whole.
  if ((record != 4 && record != 5) || header > length) return 0;
  return std::min<int>(bytes[1], (length - header) / record);
}

void ParseCompactTemplate(MinutiaSet* set, ExtractionInfo* info, const uint8_t* bytes) {
  const int count = bytes[1];
  const int record = bytes[0] & 7;
  const int header = bytes[0] >> 3;
  const bool packed = (bytes[2] & kByteMapFlag) == 0;
  EnsureCapacity(set, count);
  set->count = count;
  set->blockWidth = bytes[2] & 0x3F;
  set->blockHeight = bytes[3] & 0x3F;
  if (info != nullptr) info->keyByte = bytes[4];
  const int x_max = 16 * set->blockWidth - 1;
  const int y_max = 16 * set->blockHeight - 1;
  const uint8_t* in = bytes + header;
  if (record == 4 || record == 5) {
    for (int i = 0; i < count; ++i, in += record) {
      if (record == 5) {
        ReadLongRecord(in, set, i);
      } else {
        ReadShortRecord(in, set, i);
      }
      set->x[i] = static_cast<int16_t>(std::min<int>(set->x[i], x_max));
      set->y[i] = static_cast<int16_t>(std::min<int>(set->y[i], y_max));
    }
  }
  // The map directly follows the records, so this depends on the loop having advanced the pointer
  // past each one. Map entries outside the new width and height keep their earlier contents.
  ReadBlockMap(in, packed, set);
}

// Reads the source from the back while writing from the front, so the two sets must differ.
// Mirroring alone would reverse the sort order; with the reversal, a source sorted by ascending y
// stays ascending. In a map 20 blocks wide, x = 100 becomes 220.
void RotateMinutiaSet180(MinutiaSet* destination, const MinutiaSet& source) {
  const int n = std::clamp(source.count, 0, source.capacity());
  const int width = std::min<int>(source.blockWidth, kBlockMapStride);
  const int height = std::min<int>(source.blockHeight, kBlockMapStride);
  EnsureCapacity(destination, n);
  destination->count = n;
  for (int j = 0; j < n; ++j) {
    const int i = n - 1 - j;
    destination->x[j] = static_cast<int16_t>(16 * width - source.x[i]);
    destination->y[j] = static_cast<int16_t>(16 * height - source.y[i]);
    const int angle = source.angle[i];
    destination->angle[j] = static_cast<int16_t>(angle < 180 ? angle + 180 : angle - 180);
    destination->type[j] = source.type[i];
    destination->quality[j] = source.quality[i];
  }
  destination->blockWidth = static_cast<uint8_t>(width);
  destination->blockHeight = static_cast<uint8_t>(height);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      destination->blockMap[r][c] = source.blockMap[height - 1 - r][width - 1 - c];
    }
  }
}

}  // namespace engine
