/*
 * Converts minutia entries and extended-data blocks to and from bytes, and checks the lengths
 * around them. ReadMinutiaEntries reports a shortage only through the reader's state, so its
 * caller must test ok(), while ReadExtendedBlock returns a result of its own. The writers check
 * nothing, so CheckViewEncodable has to pass before they run. On reading, CheckDeclaredLength
 * belongs before the views and CheckRecordEnd after them.
 */
#include "platform/minutiae/internal/view_codec.h"

namespace platform::minutiae::internal {

namespace {
// Type and length, 2 bytes each; an area's length field counts these 4 bytes as well.
constexpr size_t kAreaHeaderSize = 4;
constexpr size_t kMaxField16 = 0xFFFF;
}  // namespace

void ReadMinutiaEntries(ByteReader& r, size_t count, std::vector<MinutiaEntry>& out) {
  out.clear();
  // Comparing sizes up front means the loop cannot run short: 27 entries need 162 bytes.
  if (count * kMinutiaEntrySize > r.remaining()) {
    r.Skip(count * kMinutiaEntrySize);  // fails the reader without allocating
    return;
  }
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    MinutiaEntry m;
    uint16_t xw = r.U16();
    m.type = static_cast<uint8_t>(xw >> 14);
    m.x = xw & 0x3FFF;
    m.y = r.U16();
    m.angle = r.U8();
    m.quality = r.U8();
    out.push_back(m);
  }
}

void WriteMinutiaEntries(const std::vector<MinutiaEntry>& minutiae, ByteWriter& w) {
  for (const MinutiaEntry& m : minutiae) {
    w.U16((uint32_t{m.type} << 14) | m.x);
    w.U16(m.y);
    w.U8(m.angle);
    w.U8(m.quality);
  }
}

RecordResult ReadExtendedBlock(ByteReader& r, std::vector<ExtendedArea>& out) {
  out.clear();
  uint16_t block_length = r.U16();
  // A reader confined to the block keeps a wrong area length from running on into the next view.
  ByteReader block(r.Take(block_length));
  if (!r.ok()) return RecordResult::kTruncated;
  while (block.remaining() > 0) {
    ExtendedArea area;
    area.type = block.U16();
    uint16_t area_length = block.U16();
    // Without the lower bound the subtraction below would wrap around. A length of 11 leaves 7
    // data bytes.
    if (!block.ok() || area_length < kAreaHeaderSize) return RecordResult::kBadExtendedData;
    auto data = block.Take(area_length - kAreaHeaderSize);
    if (!block.ok()) return RecordResult::kBadExtendedData;
    area.data.assign(data.begin(), data.end());
    out.push_back(std::move(area));
  }
  return RecordResult::kOk;
}

// Includes the block's own 2-byte length field, which the stored length leaves out: one area with
// 7 data bytes gives 13 here and 11 in the field.
size_t ExtendedBlockSize(const std::vector<ExtendedArea>& areas) {
  size_t size = 2;
  for (const ExtendedArea& a : areas) size += kAreaHeaderSize + a.data.size();
  return size;
}

void WriteExtendedBlock(const std::vector<ExtendedArea>& areas, ByteWriter& w) {
  w.U16(static_cast<uint32_t>(ExtendedBlockSize(areas) - 2));
  for (const ExtendedArea& a : areas) {
    w.U16(a.type);
    w.U16(static_cast<uint32_t>(kAreaHeaderSize + a.data.size()));
    w.Bytes(a.data);
  }
}

RecordResult CheckViewEncodable(const FingerView& view) {
  if (view.minutiae.size() > kMaxCount) return RecordResult::kFieldOverflow;
  for (const MinutiaEntry& m : view.minutiae) {
    if (m.type > 3 || m.x > 0x3FFF) return RecordResult::kFieldOverflow;
  }
  // Bounding the whole block also bounds each area's length field, so areas need no check of their
  // own.
  if (ExtendedBlockSize(view.areas) - 2 > kMaxField16) return RecordResult::kFieldOverflow;
  return RecordResult::kOk;
}

RecordResult CheckDeclaredLength(uint32_t declared, size_t min_length, size_t total) {
  if (declared < min_length || declared > total) return RecordResult::kBadLength;
  return RecordResult::kOk;
}

RecordResult CheckRecordEnd(const ByteReader& r, size_t total, uint32_t declared) {
  if (!r.ok()) return RecordResult::kTruncated;
  // Ending at the last byte is accepted even if the declared length is smaller, as with 340
  // declared for 341 bytes.
  if (r.position() == total || r.position() == declared) return RecordResult::kOk;
  return RecordResult::kTrailingBytes;
}

}  // namespace platform::minutiae::internal
