// Readers and writers of each record format, behind FingerMinutiaeRecord.
// Each reader fills `header`, `views` and `declared` only on success.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/minutiae/byte_writer.h"
#include "platform/minutiae/finger_minutiae_record.h"

namespace platform::minutiae::internal {

struct DecodedRecord {
  RecordHeader header;
  std::vector<FingerView> views;
  uint32_t declared = 0;
};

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
