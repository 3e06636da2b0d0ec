/*
 * Turns each result code into a fixed English text. The switch has no default label, so a compiler
 * that warns about unhandled enum values can point at a code added without a text.
 */
#include "platform/minutiae/record_result.h"

namespace platform::minutiae {

// The texts are string literals: they last as long as the program, must not be freed, and the
// result is not null for any value.
const char* RecordResultText(RecordResult result) {
  switch (result) {
    case RecordResult::kOk:
      return "success";
    case RecordResult::kUnknownFormat:
      return "unknown record format";
    // Also the result for card bytes that are empty or not a whole number of entries.
    case RecordResult::kTruncated:
      return "record truncated";
    case RecordResult::kTrailingBytes:
      return "bytes after the end of the record";
    case RecordResult::kBadIdentifier:
      return "format identifier is not FMR";
    case RecordResult::kBadVersion:
      return "unsupported record version";
    case RecordResult::kBadLength:
      return "record length field does not fit the data";
    case RecordResult::kBufferTooSmall:
      return "output buffer too small";
    // Covers counts too, such as more than 255 minutiae in a view.
    case RecordResult::kFieldOverflow:
      return "value too large for its field";
    // Cards need exactly one view; the other formats allow up to 255.
    case RecordResult::kBadViewCount:
      return "bad number of finger views";
    case RecordResult::kZeroImageSize:
      return "image width or height is zero";
    case RecordResult::kZeroResolution:
      return "image resolution is zero";
    // Stands for the header's reserved byte as well as the two bits above a 14-bit y.
    case RecordResult::kBadReservedField:
      return "reserved field is not zero";
    case RecordResult::kBadFingerPosition:
      return "invalid finger position";
    case RecordResult::kBadViewNumber:
      return "finger views out of sequence";
    case RecordResult::kBadImpressionType:
      return "invalid impression type";
    case RecordResult::kBadFingerQuality:
      return "invalid finger quality";
    case RecordResult::kMinutiaOutsideImage:
      return "minutia lies outside the image";
    case RecordResult::kBadMinutiaType:
      return "invalid minutia type";
    case RecordResult::kBadMinutiaAngle:
      return "invalid minutia angle";
    case RecordResult::kBadMinutiaQuality:
      return "invalid minutia quality";
    // An area of type 0 gets this code too.
    case RecordResult::kBadExtendedData:
      return "extended data lengths inconsistent";
    case RecordResult::kBadRidgeCounts:
      return "invalid ridge-count data";
    case RecordResult::kBadCoreDelta:
      return "invalid core or delta data";
    case RecordResult::kBadZonalQuality:
      return "invalid zonal-quality data";
  }
  // Reached when an integer cast to the enum matches no label, such as 25.
  return "unknown result";
}

}  // namespace platform::minutiae
