// Version "030" records keep the image size and resolution in each view.
// Two header layouts are in circulation (20 bytes with one equipment word,
// 21 with a separate certification byte); the reader keeps the one whose
// structure fits the bytes.
#include "platform/minutiae/internal/record_codecs.h"
#include "platform/minutiae/internal/view_codec.h"

namespace platform::minutiae::internal {

namespace {

// Identifier, version, length and product id take 4 bytes each, equipment 2, view count and
// reserved byte 1 each: 20. The wide layout adds the certification byte.
constexpr size_t kHeaderSize = 20;
constexpr size_t kWideHeaderSize = 21;
// Four single bytes, six 16-bit fields and the minutia count byte: 4 + 12 + 1 = 17. This must
// match what EncodeAnsi030Record writes per view, or the length field comes out wrong.
constexpr size_t kAnsi030ViewHeaderSize = 17;

RecordResult ReadAnsi030View(ByteReader& r, FingerView& v) {
  v.finger_position = r.U8();
  v.view_number = r.U8();
  v.impression_type = r.U8();
  v.finger_quality = r.U8();
  v.quality_algorithm_owner = r.U16();
  v.quality_algorithm_id = r.U16();
  v.width = r.U16();
  v.height = r.U16();
  v.x_resolution = r.U16();
  v.y_resolution = r.U16();
  ReadMinutiaEntries(r, r.U8(), v.minutiae);
  // One check covers every read above: after the first short read ByteReader returns 0 for the
  // rest and stays failed.
  if (!r.ok()) return RecordResult::kTruncated;
  return ReadExtendedBlock(r, v.areas);
}

RecordResult DecodeLayout(std::span<const uint8_t> bytes, bool wide, DecodedRecord& out) {
  ByteReader r(bytes);
  uint32_t id = r.U32();
  uint32_t version = r.U32();
  DecodedRecord d;
  RecordHeader& h = d.header;
  d.declared = r.U32();
  h.cbeff_product_id = r.U32();
  // Tested before the identifier, so input under 16 bytes reports kTruncated whatever its first
  // bytes say.
  if (!r.ok()) return RecordResult::kTruncated;
  if (id != kFmrIdentifier) return RecordResult::kBadIdentifier;
  if (version != kVersion030) return RecordResult::kBadVersion;
  if (RecordResult res = CheckDeclaredLength(d.declared, kHeaderSize, bytes.size());
      res != RecordResult::kOk) {
    return res;
  }
  h.wide_030_header = wide;
  if (wide) h.certification_flags = r.U8();
  h.capture_equipment = r.U16();
  uint8_t view_count = r.U8();
  h.reserved = r.U8();
  if (!r.ok()) return RecordResult::kTruncated;
  return FinishDecodedRecord(r, bytes.size(), view_count, ReadAnsi030View, d, out);
}

}  // namespace

RecordResult DecodeAnsi030Record(std::span<const uint8_t> bytes, DecodedRecord& out) {
  // The 20-byte layout wins when both fit. If neither does, the caller gets the narrow attempt's
  // error, even for a damaged wide record.
  RecordResult narrow = DecodeLayout(bytes, false, out);
  if (narrow == RecordResult::kOk) return narrow;
  return DecodeLayout(bytes, true, out) == RecordResult::kOk ? RecordResult::kOk : narrow;
}

RecordResult EncodeAnsi030Record(const RecordHeader& h, const std::vector<FingerView>& views,
                                 ByteWriter& w) {
  // The count is written with U8, which keeps only the low eight bits: 256 views would be stored
  // as 0.
  if (views.size() > kMaxCount) return RecordResult::kBadViewCount;
  // The length field precedes the views, so the size is summed first; checking each view in the
  // same pass means a refusal leaves w unwritten. A wide record without views totals 21.
  size_t total = h.wide_030_header ? kWideHeaderSize : kHeaderSize;
  for (const FingerView& v : views) {
    if (RecordResult res = CheckViewEncodable(v); res != RecordResult::kOk) return res;
    total +=
        kAnsi030ViewHeaderSize + kMinutiaEntrySize * v.minutiae.size() + ExtendedBlockSize(v.areas);
  }
  w.U32(kFmrIdentifier);
  w.U32(kVersion030);
  w.U32(static_cast<uint32_t>(total));
  w.U32(h.cbeff_product_id);
  if (h.wide_030_header) w.U8(h.certification_flags);
  w.U16(h.capture_equipment);
  w.U8(static_cast<uint32_t>(views.size()));
  w.U8(h.reserved);
  for (const FingerView& v : views) {
    for (uint8_t b : {v.finger_position, v.view_number, v.impression_type, v.finger_quality})
      w.U8(b);
    for (uint16_t f : {v.quality_algorithm_owner, v.quality_algorithm_id, v.width, v.height,
                       v.x_resolution, v.y_resolution}) {
      w.U16(f);
    }
    w.U8(static_cast<uint32_t>(v.minutiae.size()));
    WriteMinutiaEntries(v.minutiae, w);
    WriteExtendedBlock(v.areas, w);
  }
  return RecordResult::kOk;
}

}  // namespace platform::minutiae::internal
