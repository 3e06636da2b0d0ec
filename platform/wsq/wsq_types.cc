/*
 * Turns status codes into short English text for messages.
 */
#include "platform/wsq/wsq_types.h"

namespace platform::wsq {

// Returns string literals, which live as long as the program, so the caller must not free them.
// The switch has no default, which lets compilers warn when a new status has no case here.
const char* WsqStatusName(WsqStatus status) {
  switch (status) {
    case WsqStatus::kOk:
      return "ok";
    case WsqStatus::kInvalidArgument:
      return "invalid argument";
    case WsqStatus::kNotWsq:
      return "not a WSQ stream";
    case WsqStatus::kTruncated:
      return "truncated WSQ stream";
    case WsqStatus::kBadSegment:
      return "malformed WSQ segment";
    case WsqStatus::kMissingSegment:
      return "WSQ segment missing";
    case WsqStatus::kDuplicateSegment:
      return "WSQ segment repeated";
    case WsqStatus::kBadTable:
      return "malformed WSQ table";
    case WsqStatus::kBadEntropyData:
      return "undecodable WSQ entropy data";
    case WsqStatus::kBadDimensions:
      return "WSQ image size out of range";
    case WsqStatus::kUnsupported:
      return "unsupported WSQ feature";
    case WsqStatus::kFileError:
      return "WSQ file cannot be read";
    case WsqStatus::kBadRestart:
      return "WSQ restart marker missing or out of place";
    case WsqStatus::kRestartOutOfSequence:
      return "WSQ restart marker out of sequence";
  }
  // Reached for values that match no case, such as an integer cast to the enum, so the result is
  // never null.
  return "unknown";
}

}  // namespace platform::wsq
