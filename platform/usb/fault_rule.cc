/*
 * Gives each fault kind a short fixed name, as a string literal that the caller must not free.
 */
#include "platform/usb/fault_rule.h"

namespace platform::usb {

const char* FaultKindName(FaultKind fault) {
  switch (fault) {
    case FaultKind::kStall:
      return "stall";
    case FaultKind::kTimeout:
      return "timeout";
    case FaultKind::kShortTransfer:
      return "short transfer";
    case FaultKind::kDisconnect:
      return "disconnect";
    case FaultKind::kHalt:
      return "halt";
    case FaultKind::kDelay:
      return "delay";
    case FaultKind::kIoError:
      return "I/O error";
    case FaultKind::kGarbage:
      return "garbage";
    case FaultKind::kOpenFailure:
      return "open failure";
    case FaultKind::kClaimFailure:
      return "claim failure";
    case FaultKind::kDriverListFailure:
      return "driver list failure";
    case FaultKind::kRegistrationFailure:
      return "registration failure";
  }
  // Reached only by a value outside the enum. Without a default case, compilers that check enum
  // switches can warn about a new kind that has no name.
  return "unknown";
}

}  // namespace platform::usb
