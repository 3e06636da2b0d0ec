/*
 * Converts between standard ISO or ANSI finger records and the engine's minutia set. Parsing reads
 * the header and first view, drops minutiae outside the image, scales the rest to 500 dpi and
 * turns their angles by 180 degrees; FrameAndStore then cuts a block frame around them, shifts
 * them into it and sorts them. Writing goes the other way: a set's minutiae are shifted by an
 * offset, filtered against the image and packed into a single view. The key byte travels in an
 * extended area beside the minutiae.
 */
#include "engine/records/standard_records.h"

#include <algorithm>
#include <span>

#include "engine/records/internal/record_units.h"
#include "platform/minutiae/finger_minutiae_record.h"

namespace engine {

namespace pm = platform::minutiae;

namespace {

constexpr int kMaxFrameBlocks = 64;
constexpr int kFrameMargin = 8;
constexpr int kMaxFramePixels = kMaxFrameBlocks * kBlockSize;
constexpr int kMaxViewMinutiae = 255;
constexpr uint16_t kCoordinateMask = 0x3FFF;
constexpr int kWrittenFingerQuality = 100;

int ReadHeader(pm::RecordFormat format, const uint8_t* bytes, int length,
               StandardRecordHeader* header) {
  if (bytes == nullptr || length <= 0 || header == nullptr) return 0;
  pm::FingerMinutiaeRecord record(format);
  if (record.Read(std::span(bytes, static_cast<size_t>(length))) != pm::RecordResult::kOk) return 0;
  // Filled locally and moved out at the end, so the caller's header is untouched when the read
  // fails.
  StandardRecordHeader h;
  h.width = record.header().width;
  h.height = record.header().height;
  h.xResolution = record.header().x_resolution;
  h.yResolution = record.header().y_resolution;
  h.viewCount = static_cast<int>(record.views().size());
  h.reservedByte = record.header().reserved;
  if (!record.views().empty()) {
    // Only the first view is used; the others show up just in viewCount.
    const pm::FingerView& v = record.views()[0];
    h.fingerPosition = v.finger_position;
    h.viewNumber = v.view_number;
    h.impressionType = v.impression_type;
    h.fingerQuality = v.finger_quality;
    h.minutiae = v.minutiae;
    if (!v.areas.empty()) h.firstArea = v.areas[0];
  }
  *header = std::move(h);
  return 1;
}

// The first extended area is preferred; without a key there, the header's reserved byte is used.
// Later areas are not searched.
uint8_t KeyByteOf(const StandardRecordHeader& h) {
  if (h.firstArea && h.firstArea->type == kKeyByteAreaType && !h.firstArea->data.empty()) {
    return h.firstArea->data[0];
  }
  return static_cast<uint8_t>(h.reservedByte);
}

// The engine's 1 is a bifurcation and everything else becomes 0, so a minutia written as "other"
// reads back as type 0.
int TypeFromRecord(uint8_t type) { return type == pm::kMinutiaBifurcation ? 1 : 0; }

uint8_t TypeToRecord(int type) {
  return type == 0   ? pm::kMinutiaRidgeEnding
         : type == 1 ? pm::kMinutiaBifurcation
                     : pm::kMinutiaOther;
}

// Holds a minutia in full ints at 500 dpi until framing has brought its coordinates into the range
// of the set's 16-bit fields.
struct PlainMinutia {
  int x, y, angle, type;
};

struct BlockSpan {
  int first, last;
};

// Blocks covering lo..hi with a margin. A frame reaching past 1024 pixels
// ends at block 64, the edge of what a block map and a compact record can
// hold, so a wide record keeps the minutiae of its first 1024 pixels; a
// frame still wider than 64 blocks loses columns evenly on both sides. The
// span is empty (last < first) when every minutia lies beyond that edge.
BlockSpan FrameBlocks(int lo, int hi) {
  // For lo = 100 and hi = 300 the margin gives 92 and 308, hence blocks 5 to 19. A hi of 1020
  // passes 1024 with its margin and ends at block 64.
  BlockSpan s{std::max(lo - kFrameMargin, 0) / kBlockSize, hi + kFrameMargin > kMaxFramePixels
                                                               ? kMaxFrameBlocks
                                                               : (hi + kFrameMargin) / kBlockSize};
  // Blocks 0 to 64 are 65, one too many; the excess of 1 halves to 0, so the span becomes 0 to 63.
  if (s.last - s.first > kMaxFrameBlocks - 1) {
    s.first += (s.last - s.first - (kMaxFrameBlocks - 1)) / 2;
    s.last = s.first + kMaxFrameBlocks - 1;
  }
  return s;
}

// A set that is already large enough is not initialized again.
void EnsureCapacity(MinutiaSet* set, int n) {
  if (set->capacity() < n) InitMinutiaSet(set, n);
}

// Frames the minutiae in blocks, shifts them into the frame and stores them
// sorted by y, then x. A minutia on the frame's first column or row stays.
void FrameAndStore(std::vector<PlainMinutia> m, MinutiaSet* set) {
  // Cleared first, so that no minutiae or an empty frame leaves a set with no minutiae and no
  // blocks.
  set->count = 0;
  set->blockWidth = set->blockHeight = 0;
  if (m.empty()) return;
  auto [min_x, max_x] =
      std::minmax_element(m.begin(), m.end(), [](auto& a, auto& b) { return a.x < b.x; });
  auto [min_y, max_y] =
      std::minmax_element(m.begin(), m.end(), [](auto& a, auto& b) { return a.y < b.y; });
  // Both spans are taken before the erase below, which moves elements and makes the four iterators
  // unusable.
  BlockSpan cols = FrameBlocks(min_x->x, max_x->x);
  BlockSpan rows = FrameBlocks(min_y->y, max_y->y);
  if (cols.last < cols.first || rows.last < rows.first) return;
  std::erase_if(m, [&](const PlainMinutia& p) {
    return p.x < kBlockSize * cols.first || p.x > kBlockSize * cols.last + kBlockSize - 1 ||
           p.y < kBlockSize * rows.first || p.y > kBlockSize * rows.last + kBlockSize - 1;
  });
  // With 5 as the first column block, x = 100 becomes 100 - 80 = 20.
  for (PlainMinutia& p : m) {
    p.x -= kBlockSize * cols.first;
    p.y -= kBlockSize * rows.first;
  }
  std::sort(m.begin(), m.end(),
            [](auto& a, auto& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  EnsureCapacity(set, static_cast<int>(m.size()));
  for (size_t i = 0; i < m.size(); ++i) {
    // A frame has at most 64 blocks a side, so shifted coordinates stay below 1024 and fit 16
    // bits.
    set->x[i] = static_cast<int16_t>(m[i].x);
    set->y[i] = static_cast<int16_t>(m[i].y);
    set->angle[i] = static_cast<int16_t>(m[i].angle);
    set->type[i] = static_cast<uint8_t>(m[i].type);
    set->quality[i] = 0;
  }
  set->count = static_cast<int32_t>(m.size());
  set->blockWidth = static_cast<uint8_t>(cols.last - cols.first + 1);
  set->blockHeight = static_cast<uint8_t>(rows.last - rows.first + 1);
  // The records carry no ridge directions: mark the frame "no direction"
  // rather than leave a previous template's map behind.
  for (auto& row : set->blockMap) row.fill(kNoDirectionBlock);
}

int ParseStandard(pm::RecordFormat format, const uint8_t* bytes, int length, MinutiaSet* set,
                  ExtractionInfo* info) {
  if (set == nullptr || info == nullptr) return 0;
  // Set before anything can fail, so a refused template does not leave the previous one's minutiae
  // in the set.
  set->count = 0;
  StandardRecordHeader h;
  if (!ReadHeader(format, bytes, length, &h)) return 0;
  // Scaling to 500 dpi divides by the resolution.
  if (h.xResolution == 0 || h.yResolution == 0) return 0;
  const int x_dpi = internal::PixelsPerCmToDpi(h.xResolution);
  const int y_dpi = internal::PixelsPerCmToDpi(h.yResolution);
  const bool iso = format == pm::RecordFormat::kIso19794;
  std::vector<PlainMinutia> kept;
  for (const pm::MinutiaEntry& e : h.minutiae) {
    const int x = e.x & kCoordinateMask, y = e.y & kCoordinateMask;
    // Compared in the record's own pixels, before scaling, because width and height are in those
    // units too.
    if (x >= h.width || y >= h.height) continue;
    // At 394 pixels per centimetre, which is 1001 dpi, x = 600 becomes 300; at 197 coordinates
    // stay as they are.
    kept.push_back({internal::To500Dpi(x, x_dpi), internal::To500Dpi(y, y_dpi),
                    iso ? AngleFromIsoByte(e.angle) : AngleFromAnsiByte(e.angle),
                    TypeFromRecord(e.type)});
  }
  FrameAndStore(std::move(kept), set);
  // Also reached when no minutia was kept: a readable record without usable minutiae succeeds with
  // an empty set and still delivers its key byte.
  info->keyByte = KeyByteOf(h);
  return 1;
}

// Refers to the caller's set without copying it, so it must not outlive the call it is built for.
struct ViewSource {
  const MinutiaSet& set;
  int count;
  int x_offset, y_offset, width, height;
  bool iso;
};

// The set's first `count` minutiae that lie inside the image once shifted.
std::vector<pm::MinutiaEntry> RecordEntries(const ViewSource& s) {
  std::vector<pm::MinutiaEntry> out;
  for (int i = 0; i < s.count; ++i) {
    const int x = s.set.x[i] + s.x_offset, y = s.set.y[i] + s.y_offset;
    // A minutia dropped here is not replaced by one beyond the first `count`, so the result can be
    // shorter than `count`.
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) continue;
    out.push_back({TypeToRecord(s.set.type[i]), static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                   s.iso ? IsoAngleByte(s.set.angle[i]) : AnsiAngleByte(s.set.angle[i]), 0});
  }
  return out;
}

// The header fields are 16 bits wide; a zero or a larger value is refused instead of being cut by
// the casts in the writers.
bool FitsHeader(int width, int height, int resolution) {
  auto fits = [](int v) { return v > 0 && v <= 0xFFFF; };
  return fits(width) && fits(height) && fits(resolution);
}

// On failure `written` is left alone, so the callers set it to 0 beforehand.
int WriteRecord(const pm::FingerMinutiaeRecord& record, uint8_t* output, int bufferLength,
                int* written) {
  size_t size = 0;
  if (record.Write(std::span(output, static_cast<size_t>(bufferLength)), size) !=
      pm::RecordResult::kOk) {
    return 0;
  }
  *written = static_cast<int>(size);
  return 1;
}

// Engine angles and record angles differ by 180 degrees.
int TurnAngle(int angle) {
  // The second modulo brings negative angles into range: -90 becomes 270 and is turned to 90.
  // Results lie in 0 to 359, and turning twice gives the angle back.
  angle = ((angle % 360) + 360) % 360;
  return angle < 180 ? angle + 180 : angle - 180;
}

}  // namespace

int ReadIsoHeader(const uint8_t* bytes, int length, StandardRecordHeader* header) {
  return ReadHeader(pm::RecordFormat::kIso19794, bytes, length, header);
}

int ReadAnsiHeader(const uint8_t* bytes, int length, StandardRecordHeader* header) {
  return ReadHeader(pm::RecordFormat::kAnsi378, bytes, length, header);
}

uint8_t IsoAngleByte(int angle) {
  const int turned = TurnAngle(angle);
  // Adding half of 360 rounds to the nearest step: angle 0 turns to 180 and gives byte 128.
  return static_cast<uint8_t>(((turned * 256 + 180) / 360) % 256);
}

// Rounds to the nearest degree before turning: byte 128 is 180 degrees and comes back as 0.
int AngleFromIsoByte(uint8_t byte) { return TurnAngle((byte * 360 + 128) / 256); }

uint8_t AnsiAngleByte(int angle) {
  // Steps are two degrees, odd values rounding up: 179 turns to 359 and reaches step 180, which is
  // a full turn and wraps to 0.
  const int steps = (TurnAngle(angle) + 1) / 2;
  return static_cast<uint8_t>(steps >= 180 ? 0 : steps);
}

int AngleFromAnsiByte(uint8_t byte) {
  const int d = 2 * byte;
  // Bytes from 180 up lie outside the two-degree scale and read like byte 0, as engine angle 180.
  return d < 180 ? d + 180 : d < 360 ? d - 180 : 180;
}

// Has no return value: `written` stays 0 when nothing was produced. It is cleared before the other
// arguments are checked, so early exits report that too.
void WriteIsoTemplate(const ExtractorContext& context, MinutiaSet* set, uint8_t keyByte,
                      uint8_t* output, int* written, int bufferLength, int width, int height,
                      int dpi) {
  if (written != nullptr) *written = 0;
  const int ppcm = dpi > 0 ? internal::DpiToPixelsPerCm(dpi) : 0;
  if (set == nullptr || output == nullptr || written == nullptr ||
      bufferLength < kIsoTemplateOverhead || !FitsHeader(width, height, ppcm)) {
    return;
  }
  // Each minutia takes 6 bytes, so 63 bytes beyond the overhead leave room for 10.
  const int n = std::min({set->count, (bufferLength - kIsoTemplateOverhead) / 6, kMaxViewMinutiae});
  // The caller's set is shortened as well, to the number of minutiae considered for the record.
  if (set->count > n) set->count = n;
  pm::FingerMinutiaeRecord record(pm::RecordFormat::kIso19794);
  pm::RecordHeader& h = record.header();
  h.width = static_cast<uint16_t>(width);
  h.height = static_cast<uint16_t>(height);
  h.x_resolution = h.y_resolution = static_cast<uint16_t>(ppcm);
  pm::FingerView view;
  view.finger_quality = kWrittenFingerQuality;
  // The crop offsets move the set's coordinates into the image whose size the header gives.
  view.minutiae = RecordEntries({*set, n, context.cropX, context.cropY, width, height, true});
  view.areas.push_back({kKeyByteAreaType, {keyByte}});
  (void)record.AddView(std::move(view));
  WriteRecord(record, output, bufferLength, written);
}

int WriteAnsiTemplate(const MinutiaSet& set, uint8_t keyByte, int xOffset, int yOffset,
                      uint8_t* output, int* written, int bufferLength, int width, int height,
                      int fingerPosition, int impressionType, int fingerQuality) {
  if (written != nullptr) *written = 0;
  if (output == nullptr || written == nullptr || bufferLength < kAnsiTemplateOverhead ||
      !FitsHeader(width, height, kAnsiPixelsPerCm)) {
    return 0;
  }
  // Unlike the ISO writer, this one leaves the set as it is and limits only the number of minutiae
  // considered.
  const int n =
      std::min({set.count, kMaxAnsiTemplateMinutiae, (bufferLength - kAnsiTemplateOverhead) / 6});
  pm::FingerMinutiaeRecord record(pm::RecordFormat::kAnsi378);
  pm::RecordHeader& h = record.header();
  h.cbeff_product_id = kCbeffProductId;
  h.width = static_cast<uint16_t>(width);
  h.height = static_cast<uint16_t>(height);
  // The resolution is fixed and no dpi is passed in, so coordinates must already be at this scale.
  h.x_resolution = h.y_resolution = kAnsiPixelsPerCm;
  pm::FingerView view;
  view.finger_position = static_cast<uint8_t>(fingerPosition);
  // Only the low four bits are kept.
  view.impression_type = static_cast<uint8_t>(impressionType & 0x0F);
  view.finger_quality = static_cast<uint8_t>(fingerQuality);
  view.minutiae = RecordEntries({set, n, xOffset, yOffset, width, height, false});
  // Stored as the view's first area, the place KeyByteOf looks at first when the record is parsed
  // again.
  view.areas.push_back({kKeyByteAreaType, {keyByte}});
  (void)record.AddView(std::move(view));
  return WriteRecord(record, output, bufferLength, written);
}

int ParseIsoTemplate(MinutiaSet* set, ExtractionInfo* info, const uint8_t* bytes, int length) {
  return ParseStandard(pm::RecordFormat::kIso19794, bytes, length, set, info);
}

int ParseAnsiTemplate(const uint8_t* bytes, int length, MinutiaSet* set, ExtractionInfo* info) {
  return ParseStandard(pm::RecordFormat::kAnsi378, bytes, length, set, info);
}

}  // namespace engine
