// Readers and writers of each record format, behind FingerMinutiaeRecord.
// Each reader fills `header`, `views` and `declared` only on success.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/minutiae/byte_writer.h"
#include "platform/minutiae/finger_minutiae_record.h"
#include "platform/minutiae/internal/view_codec.h"

namespace platform::minutiae::internal {

struct DecodedRecord {
  RecordHeader header;
  std::vector<FingerView> views;
  uint32_t declared = 0;
};

// The common tail of the header formats: reads `view_count` views with the
// format's `read_view`, checks where the record ends and, only when all is
// well, moves the record into `out`.
template <typename ReadView>
RecordResult FinishDecodedRecord(ByteReader& r, size_t total, uint8_t view_count,
                                 ReadView read_view, DecodedRecord& d, DecodedRecord& out) {
  d.views.resize(view_count);
  for (FingerView& v : d.views) {
    if (RecordResult res = read_view(r, v); res != RecordResult::kOk) return res;
  }
  if (RecordResult res = CheckRecordEnd(r, total, d.declared); res != RecordResult::kOk) {
    return res;
  }
  out = std::move(d);
  return RecordResult::kOk;
}

// ANSI INCITS 378-2004 and ISO/IEC 19794-2:2005 records (version " 20").
RecordResult DecodeStandardRecord(RecordFormat format, std::span<const uint8_t> bytes,
                                  DecodedRecord& out);
RecordResult EncodeStandardRecord(RecordFormat format, const RecordHeader& header,
                                  const std::vector<FingerView>& views, ByteWriter& w);

// ISO/IEC 19794-2:2005 normal and compact card minutiae (no header).
RecordResult DecodeCardRecord(RecordFormat format, std::span<const uint8_t> bytes,
                              DecodedRecord& out);
RecordResult EncodeCardRecord(RecordFormat format, const std::vector<FingerView>& views,
                              ByteWriter& w);

// ANSI INCITS 378 version "030" records, either header layout.
RecordResult DecodeAnsi030Record(std::span<const uint8_t> bytes, DecodedRecord& out);
RecordResult EncodeAnsi030Record(const RecordHeader& header, const std::vector<FingerView>& views,
                                 ByteWriter& w);

}  // namespace platform::minutiae::internal
