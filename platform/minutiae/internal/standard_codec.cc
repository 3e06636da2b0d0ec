// ANSI INCITS 378-2004 and ISO/IEC 19794-2:2005 records share their layout
// apart from the length field and the CBEFF product ID that only ANSI has.
#include "platform/minutiae/internal/record_codecs.h"
#include "platform/minutiae/internal/view_codec.h"

namespace platform::minutiae::internal {

namespace {

constexpr size_t kAnsiHeaderSize = 26;
constexpr size_t kAnsiLongHeaderSize = 30;
constexpr size_t kIsoHeaderSize = 24;
constexpr size_t kViewHeaderSize = 4;
constexpr uint32_t kAnsiShortLengthLimit = 0xFFFF;

// Both words are read before either is judged, so input shorter than 8 bytes counts as truncated,
// not as a wrong identifier.
RecordResult ReadIdentifier(ByteReader& r, uint32_t version) {
  uint32_t id = r.U32();
  uint32_t ver = r.U32();
  if (!r.ok()) return RecordResult::kTruncated;
  if (id != kFmrIdentifier) return RecordResult::kBadIdentifier;
  if (ver != version) return RecordResult::kBadVersion;
  return RecordResult::kOk;
}

// The ANSI length is 2 bytes, or 0 followed by a 4-byte length for records
// longer than 65535 bytes.
uint32_t ReadDeclaredLength(RecordFormat format, ByteReader& r, RecordHeader& h) {
  uint32_t declared = 0;
  if (format == RecordFormat::kIso19794) {
    declared = r.U32();
  } else {
    // A length of 343 is the word 0x0157; 70000 is a zero word followed by 0x00011170. The extra 4
    // bytes are why the long header has 30 bytes instead of 26.
    declared = r.U16();
    if (declared == 0) declared = r.U32();
    h.cbeff_product_id = r.U32();
  }
  return declared;
}

// View number and impression type share one byte: 0x18 is view 1 with impression 8.
RecordResult ReadView(ByteReader& r, FingerView& v) {
  v.finger_position = r.U8();
  uint8_t view_impression = r.U8();
  v.view_number = view_impression >> 4;
  v.impression_type = view_impression & 0x0F;
  v.finger_quality = r.U8();
  // The count byte is consumed while the arguments are evaluated, just before the entries it
  // counts.
  ReadMinutiaEntries(r, r.U8(), v.minutiae);
  if (!r.ok()) return RecordResult::kTruncated;
  return ReadExtendedBlock(r, v.areas);
}

size_t ViewSize(const FingerView& v) {
  return kViewHeaderSize + kMinutiaEntrySize * v.minutiae.size() + ExtendedBlockSize(v.areas);
}

}  // namespace

RecordResult DecodeStandardRecord(RecordFormat format, std::span<const uint8_t> bytes,
                                  DecodedRecord& out) {
  ByteReader r(bytes);
  if (RecordResult res = ReadIdentifier(r, kVersion20); res != RecordResult::kOk) return res;
  DecodedRecord d;
  RecordHeader& h = d.header;
  d.declared = ReadDeclaredLength(format, r, h);
  if (!r.ok()) return RecordResult::kTruncated;
  // Both ANSI length forms are held to the short header size here.
  size_t min_length = format == RecordFormat::kIso19794 ? kIsoHeaderSize : kAnsiHeaderSize;
  // Bytes beyond the declared length pass at this point; CheckRecordEnd decides about them once
  // the views are read.
  if (RecordResult res = CheckDeclaredLength(d.declared, min_length, bytes.size());
      res != RecordResult::kOk) {
    return res;
  }
  h.capture_equipment = r.U16();
  h.width = r.U16();
  h.height = r.U16();
  h.x_resolution = r.U16();
  h.y_resolution = r.U16();
  uint8_t view_count = r.U8();
  // Kept as read, since ValidateRecord is what refuses a nonzero value.
  h.reserved = r.U8();
  if (!r.ok()) return RecordResult::kTruncated;
  return FinishDecodedRecord(r, bytes.size(), view_count, ReadView, d, out);
}

RecordResult EncodeStandardRecord(RecordFormat format, const RecordHeader& h,
                                  const std::vector<FingerView>& views, ByteWriter& w) {
  // This loop and the checks in it finish before the first write, so a refused record leaves the
  // writer untouched. They also bound the total to about 17 million bytes, well within the 4-byte
  // length field.
  if (views.size() > kMaxCount) return RecordResult::kBadViewCount;
  bool iso = format == RecordFormat::kIso19794;
  size_t total = iso ? kIsoHeaderSize : kAnsiHeaderSize;
  for (const FingerView& v : views) {
    if (RecordResult res = CheckViewEncodable(v); res != RecordResult::kOk) return res;
    // Each of the two has 4 bits of a shared byte; a view number of 16 would not fit.
    if (v.view_number > 15 || v.impression_type > 15) return RecordResult::kFieldOverflow;
    total += ViewSize(v);
  }
  // The total counts the header too, so switching to the long form enlarges it: 65535 stays in the
  // short form, while 65536 is written as 65540. ISO needs no switch because its length field has
  // 4 bytes.
  bool long_form = !iso && total > kAnsiShortLengthLimit;
  if (long_form) total += kAnsiLongHeaderSize - kAnsiHeaderSize;
  w.U32(kFmrIdentifier);
  w.U32(kVersion20);
  if (iso) {
    w.U32(static_cast<uint32_t>(total));
  } else {
    if (long_form) w.U16(0);
    long_form ? w.U32(static_cast<uint32_t>(total)) : w.U16(static_cast<uint32_t>(total));
    w.U32(h.cbeff_product_id);
  }
  for (uint16_t field : {h.capture_equipment, h.width, h.height, h.x_resolution, h.y_resolution}) {
    w.U16(field);
  }
  w.U8(static_cast<uint32_t>(views.size()));
  w.U8(h.reserved);
  // The field order must mirror ReadView, and the bytes written per view must match ViewSize, or
  // the length already written would be wrong.
  for (const FingerView& v : views) {
    w.U8(v.finger_position);
    w.U8((uint32_t{v.view_number} << 4) | v.impression_type);
    w.U8(v.finger_quality);
    w.U8(static_cast<uint32_t>(v.minutiae.size()));
    WriteMinutiaEntries(v.minutiae, w);
    WriteExtendedBlock(v.areas, w);
  }
  return RecordResult::kOk;
}

}  // namespace platform::minutiae::internal
