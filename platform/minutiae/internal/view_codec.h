// Encoding pieces shared by the record formats: 6-byte minutia entries, the
// extended-data block that follows each view, and the check of where a
// record ends.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/minutiae/byte_reader.h"
#include "platform/minutiae/byte_writer.h"
#include "platform/minutiae/finger_view.h"
#include "platform/minutiae/record_result.h"

namespace platform::minutiae::internal {

inline constexpr uint32_t kFmrIdentifier = 0x464D5200;  // "FMR\0"
inline constexpr uint32_t kVersion20 = 0x20323000;      // " 20\0"
inline constexpr uint32_t kVersion030 = 0x30333000;     // "030\0"
inline constexpr size_t kMinutiaEntrySize = 6;
inline constexpr size_t kMaxCount = 255;  // one count byte for views and minutiae

// Reads `count` 6-byte minutia entries.
void ReadMinutiaEntries(ByteReader& r, size_t count, std::vector<MinutiaEntry>& out);
void WriteMinutiaEntries(const std::vector<MinutiaEntry>& minutiae, ByteWriter& w);

// Reads one extended-data block (2-byte length, then areas). kTruncated when
// the bytes end inside it, kBadExtendedData when its lengths disagree.
RecordResult ReadExtendedBlock(ByteReader& r, std::vector<ExtendedArea>& out);
void WriteExtendedBlock(const std::vector<ExtendedArea>& areas, ByteWriter& w);
size_t ExtendedBlockSize(const std::vector<ExtendedArea>& areas);

// kFieldOverflow when minutiae or areas do not fit their fields.
RecordResult CheckViewEncodable(const FingerView& view);

// Checks the record length field against the bytes before the structure is
// read: at least `min_length` and not beyond the bytes present.
RecordResult CheckDeclaredLength(uint32_t declared, size_t min_length, size_t total);

// Checks where the structure ended: at the end of the bytes, or exactly at the
// declared length with more bytes after it.
RecordResult CheckRecordEnd(const ByteReader& r, size_t total, uint32_t declared);

}  // namespace platform::minutiae::internal
