/*
 * Reads and writes the engine's own 030 record byte by byte. Reading first checks the header and
 * the declared length, then walks the views in sequence, since each view's end follows from the
 * counts inside it. Writing emits the same layout with the optional blocks empty and fills in the
 * total length last. The reading and writing helpers mirror each other field by field, so a layout
 * change has to be made in both.
 */
#include "engine/records/own_030_record.h"

#include <algorithm>
#include <ctime>
#include <span>

#include "engine/records/internal/record_units.h"
#include "platform/minutiae/byte_reader.h"
#include "platform/minutiae/byte_writer.h"

namespace engine {

namespace pm = platform::minutiae;

namespace {

constexpr uint32_t kFmr = 0x464D5200;
constexpr uint32_t kVersion030 = 0x30333000;
constexpr uint32_t kHeaderSize = 15;
// Bytes of a written view apart from its minutiae, including the closing two-byte extended-data
// length. It must match what WriteView emits: a view with 2 minutiae declares 34 + 10 = 44.
constexpr int kViewFixedSize = 34;
constexpr int kMinutiaSize = 5;
constexpr uint8_t kMinutiaField = 0x51;  // 5-byte minutiae, ridge-ending type 1
constexpr uint8_t kDeviceTechnology = 4;
constexpr size_t kMaxOwnViewMinutiae = 255;
constexpr int kMaxRecordSide = 2048;
constexpr uint16_t kOwnCoordinateMask = 0x3FFF;

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int64_t ReadCaptureTime(pm::ByteReader& r) {
  std::tm t{};
  t.tm_year = r.U16() - 1900;
  t.tm_mon = r.U8();  // stored from 0 for January, as this codec has always written it
  t.tm_mday = r.U8();
  t.tm_hour = r.U8();
  t.tm_min = r.U8();
  t.tm_sec = r.U8();
  r.Skip(2);
  // timegm takes the fields as UTC, so the result does not depend on the machine's time zone.
  return static_cast<int64_t>(timegm(&t));
}

void WriteCaptureTime(int64_t seconds, pm::ByteWriter& w) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm t{};
  gmtime_r(&time, &t);
  w.U16(static_cast<uint32_t>(t.tm_year + 1900));
  // Months count from 0, so March is written as 2. The two closing zeros fill the bytes that
  // ReadCaptureTime skips.
  for (int v : {t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0, 0})
    w.U8(static_cast<uint32_t>(v));
}

RecordMinutia ReadMinutia(pm::ByteReader& r, bool has_quality) {
  RecordMinutia m;
  // The top two bits hold the type and the low 14 the x coordinate: 0x4064 is type 1 at x = 100.
  const uint16_t xw = r.U16();
  const int type = xw >> 14;
  m.type = type == 1 ? 1 : type == 2 ? 2 : 0;
  m.x = static_cast<float>(xw & kOwnCoordinateMask);
  m.y = static_cast<float>(r.U16() & kOwnCoordinateMask);
  m.angle = static_cast<float>(r.U8() * 360.0 / 256.0);
  // The quality value is not kept, but its byte must be consumed or the next minutia would start
  // one byte early.
  if (has_quality) r.Skip(1);
  return m;
}

// One view; false when a resolution is 0 (every later use divides by it).
bool ReadView(pm::ByteReader& r, bool certified, RecordFingerView* v) {
  r.Skip(4);  // representation length: the structure says where the view ends
  v->captureTime = ReadCaptureTime(r);
  r.Skip(1 + 2 + 2);  // device technology, vendor, type
  // A count byte, then 5 bytes per quality block.
  r.Skip(5 * size_t{r.U8()});
  // The certification count byte exists only when the record header's flag is set; reading it
  // otherwise would shift every later field.
  if (certified) r.Skip(3 * size_t{r.U8()});
  v->fingerPosition = r.U8();
  v->viewNumber = r.U8();
  const int x_ppcm = r.U16(), y_ppcm = r.U16();
  v->xResolution = internal::PixelsPerCmToDpi(x_ppcm);
  v->yResolution = internal::PixelsPerCmToDpi(y_ppcm);
  v->impressionType = r.U8();
  v->width = std::min<int>(r.U16(), kMaxRecordSide);
  v->height = std::min<int>(r.U16(), kMaxRecordSide);
  // The high four bits give the minutia's length in bytes; 6 means a quality byte follows the
  // angle. WriteView stores 5 there.
  const bool has_quality = (r.U8() >> 4) == 6;
  const int count = r.U8();
  // Checking the reader on each pass stops a cut-off record from adding minutiae up to its claimed
  // count.
  for (int i = 0; i < count && r.ok(); ++i) v->minutiae.push_back(ReadMinutia(r, has_quality));
  r.Skip(r.U16());
  return x_ppcm != 0 && y_ppcm != 0;
}

void WriteMinutia(const RecordMinutia& m, pm::ByteWriter& w) {
  const uint32_t type = m.type == 1 ? 1 : m.type == 2 ? 2 : 0;
  auto coordinate = [](float v) {
    // The clamp keeps a large coordinate out of the type bits: 20000 is stored as 16383.
    return static_cast<uint32_t>(std::clamp(internal::RoundHalfAway(v), 0, 0x3FFF));
  };
  w.U16((type << 14) | coordinate(m.x));
  w.U16(coordinate(m.y));
  w.U8(static_cast<uint32_t>(std::clamp(internal::RoundHalfAway(m.angle * 256.0 / 360.0), 0, 255)));
}

void WriteView(const RecordFingerView& v, int64_t now, pm::ByteWriter& w) {
  // The count is stored in one byte, so the declared length and the loop below both use this
  // capped number.
  const size_t n = std::min(v.minutiae.size(), kMaxOwnViewMinutiae);
  w.U32(static_cast<uint32_t>(kViewFixedSize + kMinutiaSize * n));
  WriteCaptureTime(v.captureTime != 0 ? v.captureTime : now, w);
  w.U8(kDeviceTechnology);
  w.U16(0);
  w.U16(0);
  w.U8(0);  // quality blocks
  w.U8(static_cast<uint32_t>(v.fingerPosition));
  w.U8(static_cast<uint32_t>(v.viewNumber));
  w.U16(static_cast<uint32_t>(internal::RoundHalfAway(v.xResolution / 2.54)));
  w.U16(static_cast<uint32_t>(internal::RoundHalfAway(v.yResolution / 2.54)));
  w.U8(static_cast<uint32_t>(v.impressionType));
  w.U16(static_cast<uint32_t>(v.width));
  w.U16(static_cast<uint32_t>(v.height));
  w.U8(kMinutiaField);
  w.U8(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) WriteMinutia(v.minutiae[i], w);
  w.U16(0);  // extended data
}

}  // namespace

bool HasOwn030Header(const uint8_t* bytes, int length) {
  if (bytes == nullptr || length < static_cast<int>(kHeaderSize)) return false;
  if (BigEndian32(bytes) != kFmr || BigEndian32(bytes + 4) != kVersion030) return false;
  const uint32_t declared = BigEndian32(bytes + 8);
  if (declared == static_cast<uint32_t>(length)) return true;
  // Must come before the scan below, which would otherwise start past the end of the buffer.
  if (declared < kHeaderSize || declared > static_cast<uint32_t>(length)) return false;
  return std::all_of(bytes + declared, bytes + length, [](uint8_t b) { return b == 0; });
}

int ReadOwn030Record(const uint8_t* bytes, int length, MinutiaeRecord* record) {
  if (record == nullptr || !HasOwn030Header(bytes, length)) return 0;
  *record = MinutiaeRecord{};
  record->kind = TemplateKind::kOwn030;
  // The reader covers the declared length only, so zero padding after the record does not count as
  // unread data at the end.
  pm::ByteReader r(std::span(bytes, BigEndian32(bytes + 8)));
  r.Skip(12);
  const int view_count = r.U16();
  const bool certified = r.U8() != 0;
  if (view_count == 0) return 0;
  for (int i = 0; i < view_count && r.ok(); ++i) {
    RecordFingerView& v = record->views.emplace_back();
    // On failure the record keeps the views read so far, so its content means something only when
    // the result is 1.
    if (!ReadView(r, certified, &v)) return 0;
    record->xResolution = v.xResolution;
    record->yResolution = v.yResolution;
    // The record takes the largest width and height of its views, but the resolution of the last
    // one.
    record->width = std::max(record->width, v.width);
    record->height = std::max(record->height, v.height);
  }
  return r.at_end() ? 1 : 0;
}

std::vector<uint8_t> WriteOwn030Record(const MinutiaeRecord& record, int64_t nowSeconds) {
  pm::ByteWriter w;
  w.U32(kFmr);
  w.U32(kVersion030);
  w.U32(0);  // length, patched below
  w.U16(static_cast<uint32_t>(record.views.size()));
  w.U8(0);  // no certification blocks
  for (const RecordFingerView& v : record.views) WriteView(v, nowSeconds, w);
  // The length sits at offset 8, after the two four-byte tags, and is known only once the views
  // are written.
  w.PatchU32(8, static_cast<uint32_t>(w.size()));
  return std::move(w.bytes());
}

}  // namespace engine
