// Result codes of the minutiae-record library: 0 is success, every other
// value names the first rule a record or a call broke.
#pragma once

namespace platform::minutiae {

enum class [[nodiscard]] RecordResult : int{
    kOk = 0,
    kUnknownFormat,        // not one of the five standard codes
    kTruncated,            // the bytes end inside the structure
    kTrailingBytes,        // bytes left over after the structure
    kBadIdentifier,        // not "FMR\0"
    kBadVersion,           // version field not the format's
    kBadLength,            // record length field impossible for the bytes
    kBufferTooSmall,       // output span shorter than the encoded record
    kFieldOverflow,        // a value does not fit its field when writing
    kBadViewCount,         // no views where one is required, or too many
    kZeroImageSize,        // image width or height 0
    kZeroResolution,       // resolution 0 (would divide by zero downstream)
    kBadReservedField,     // reserved byte or bits not zero
    kBadFingerPosition,    // not 0..10
    kBadViewNumber,        // views of one finger not numbered upward from 0
    kBadImpressionType,    // impression code the format does not define
    kBadFingerQuality,     // finger quality outside the format's values
    kMinutiaOutsideImage,  // minutia x or y beyond the image
    kBadMinutiaType,       // minutia type 3 (reserved)
    kBadMinutiaAngle,      // angle beyond the format's range
    kBadMinutiaQuality,    // minutia quality outside the format's values
    kBadExtendedData,      // extended-data block or area lengths inconsistent
    kBadRidgeCounts,       // ridge-count area malformed
    kBadCoreDelta,         // core/delta area malformed or outside the image
    kBadZonalQuality,      // zonal-quality area malformed
};

// A short English text for logs and error messages.
const char* RecordResultText(RecordResult result);

inline bool Succeeded(RecordResult r) { return r == RecordResult::kOk; }

}  // namespace platform::minutiae
