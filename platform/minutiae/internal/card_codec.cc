// Card formats hold nothing but minutiae, so their length alone gives the
// count; the reader cannot tell them from other bytes of a fitting length,
// which is why callers should name the format when they know it.
#include "platform/minutiae/byte_reader.h"
#include "platform/minutiae/internal/record_codecs.h"

namespace platform::minutiae::internal {

namespace {

// Five bytes make one entry: the first word holds the type in its top 2 bits and x in the other
// 14, so 0x8064 gives type 2 and x 100. All 16 bits of y are kept, which lets validation refuse a
// y whose top bits are set.
MinutiaEntry ReadNormalEntry(ByteReader& r) {
  MinutiaEntry m;
  uint16_t xw = r.U16();
  m.type = static_cast<uint8_t>(xw >> 14);
  m.x = xw & 0x3FFF;
  m.y = r.U16();
  m.angle = r.U8();
  return m;
}

// Type and angle share the third byte: 0x4E gives type 1 and angle 14.
MinutiaEntry ReadCompactEntry(ByteReader& r) {
  MinutiaEntry m;
  m.x = r.U8();
  m.y = r.U8();
  uint8_t type_angle = r.U8();
  m.type = type_angle >> 6;
  m.angle = type_angle & 0x3F;
  return m;
}

// A value too wide for its bits would spill into its neighbour when EncodeCardRecord shifts and
// ors them together. The normal format gives y a whole word, so y is not checked there.
RecordResult CheckCardEncodable(RecordFormat format, const MinutiaEntry& m) {
  if (m.type > 3) return RecordResult::kFieldOverflow;
  if (format == RecordFormat::kIsoNormalCard) {
    return m.x > 0x3FFF ? RecordResult::kFieldOverflow : RecordResult::kOk;
  }
  bool fits = m.x <= 0xFF && m.y <= 0xFF && m.angle <= 0x3F;
  return fits ? RecordResult::kOk : RecordResult::kFieldOverflow;
}

}  // namespace

RecordResult DecodeCardRecord(RecordFormat format, std::span<const uint8_t> bytes,
                              DecodedRecord& out) {
  // The format must be one of the two card formats; for others the entry size is 0 and the
  // remainder below would divide by zero.
  size_t entry = CardEntrySize(format);
  // 12 bytes pass as 4 compact entries but fail as normal ones, while 15 bytes fit both formats.
  if (bytes.empty() || bytes.size() % entry != 0) return RecordResult::kTruncated;
  DecodedRecord d;
  d.header.x_resolution = d.header.y_resolution = static_cast<uint16_t>(CardUnitsPerCm(format));
  FingerView& view = d.views.emplace_back();
  view.minutiae.reserve(bytes.size() / entry);
  ByteReader r(bytes);
  while (r.remaining() > 0) {
    view.minutiae.push_back(format == RecordFormat::kIsoNormalCard ? ReadNormalEntry(r)
                                                                   : ReadCompactEntry(r));
  }
  if (!r.ok()) return RecordResult::kTruncated;
  out = std::move(d);
  return RecordResult::kOk;
}

RecordResult EncodeCardRecord(RecordFormat format, const std::vector<FingerView>& views,
                              ByteWriter& w) {
  if (views.size() != 1) return RecordResult::kBadViewCount;
  // The whole view is checked before the first write, so a refused record leaves the writer
  // untouched.
  for (const MinutiaEntry& m : views[0].minutiae) {
    if (RecordResult res = CheckCardEncodable(format, m); res != RecordResult::kOk) return res;
  }
  for (const MinutiaEntry& m : views[0].minutiae) {
    if (format == RecordFormat::kIsoNormalCard) {
      w.U16((uint32_t{m.type} << 14) | m.x);
      w.U16(m.y);
      w.U8(m.angle);
    } else {
      w.U8(m.x);
      w.U8(m.y);
      w.U8((uint32_t{m.type} << 6) | m.angle);
    }
  }
  return RecordResult::kOk;
}

}  // namespace platform::minutiae::internal
