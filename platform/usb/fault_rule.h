// Faults the simulated bus injects, one rule per scripted misbehaviour.
//
// A rule matches requests of one kind on one device (kAnyDevice: every
// device, and the device-less registrations for a device-interface class),
// optionally only one endpoint (bulk and pipe requests) or one control
// request code (bRequest); it lets `skip` matching requests through and then
// fires `times` times (-1: for ever).
//
// What each fault does (transfers unless said otherwise):
//   kStall          the device is not asked; the request stalls.
//   kTimeout        the device is not asked; the transfer waits on its
//                   context until its timeout (kTimeout), an abort of its pipe
//                   (kCancelled) or an unplug (kNoDevice); a timeout of 0
//                   waits until one of the latter.
//   kShortTransfer  the device answers in full, but only `short_length` bytes
//                   move: an IN transfer leaves the rest of the caller's
//                   buffer as it was, an OUT transfer hands the device only
//                   the first `short_length` bytes.
//   kDisconnect     the device sees the request, then is unplugged before the
//                   transfer completes (removal event, kNoDevice).
//   kHalt           the endpoint halts: this transfer and every later one on
//                   it stall without reaching the device until ResetPipe
//                   clears the halt (an abort does not, as on hardware). On
//                   the default pipe it is a single stall.
//   kDelay          the device answers `delay_ms` of bus time late; a delay
//                   past the transfer's timeout times out without asking it.
//                   With `delay_per_mille` set, every transfer waits that
//                   share of its own timeout instead (a device that answers
//                   everything late, yet in time); a transfer without a
//                   timeout then waits `delay_ms`. Abort and unplug end the
//                   delay at once.
//   kIoError        the device is not asked; the transfer fails with kIoError.
//   kGarbage        the device answers in full and the transfer succeeds, but
//                   what it answers is corrupted: an IN transfer hands the
//                   caller scrambled bytes of the full length (an OUT
//                   transfer is not touched: this plays a device that talks
//                   nonsense, not a host that does). Every corrupted
//                   transfer gets nonsense of its own (a generator seeded by
//                   the transfer's number on the bus and its length), and a
//                   bus that carries the same transfers replays the same
//                   nonsense, so a failure replays. The rule's `garbage`
//                   says what the nonsense looks like (GarbageKind);
//                   `garbage_shape` may give random nonsense of an IN
//                   transfer the row structure of a picture of
//                   `garbage_row_bytes` per row (GarbageShape).
//   kOpenFailure    (RequestKind::kOpen) the device file cannot be opened.
//   kClaimFailure   (RequestKind::kClaim) the device opens but its interface
//                   cannot be claimed, so an exclusive open fails.
//   kRegistrationFailure (RequestKind::kRegisterNotification) registering a
//                   window for device-change notices fails.
//   kDriverListFailure (RequestKind::kDriverList) the device's
//                   compatible-driver list cannot be built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/usb/usb_types.h"

namespace platform::usb {

enum class RequestKind {
  kControl,
  kBulkIn,
  kBulkOut,
  kAbortPipe,
  kResetPipe,
  kOpen,
  kClaim,
  kRegisterNotification,
  kDriverList,
};

enum class FaultKind {
  kStall,
  kTimeout,
  kShortTransfer,
  kDisconnect,
  kHalt,
  kDelay,
  kIoError,
  kGarbage,
  kOpenFailure,
  kClaimFailure,
  kRegistrationFailure,
  kDriverListFailure,
};

const char* FaultKindName(FaultKind fault);

// What a kGarbage answer holds in place of the device's bytes: the shapes a
// device's broken firmware or a bad cable hands a host.
enum class GarbageKind {
  kRandom,   // pseudo-random bytes
  kZeros,    // every byte 0x00
  kOnes,     // every byte 0xFF
  kStriped,  // runs of 0x00 and 0xFF, the run length 1 to 4 bytes by transfer
};

// The shape of kGarbage's nonsense. Nonsense alike from row to row is what a
// stuck line, a doubled row clock or a sensor that only sees blur sends: no
// picture, yet each row resembles a neighbour as a picture's rows do.
enum class GarbageShape {
  kScattered,  // every byte of its own
  kStuckRow,   // one row of nonsense repeated as every row
  kRowsTwice,  // rows of nonsense, each sent twice
  kBlurred,    // nonsense blurred 3 x 3, twice
};

// A rule for every device; also the device of interface-class registrations.
inline constexpr DeviceId kAnyDevice = 0;

struct FaultRule {
  RequestKind kind = RequestKind::kBulkIn;
  std::optional<uint8_t> endpoint{};  // bulk and pipe requests
  std::optional<uint8_t> request{};   // control requests (bRequest)
  FaultKind fault = FaultKind::kStall;
  int skip = 0;
  int times = 1;
  size_t short_length = 0;  // kShortTransfer
  uint32_t delay_ms = 0;    // kDelay
  // kDelay: the delay as a share of the transfer's own timeout, in per mille
  // (0: `delay_ms` for every transfer).
  uint32_t delay_per_mille = 0;
  // kGarbage: the shape of the nonsense.
  GarbageKind garbage = GarbageKind::kRandom;
  // kGarbage on IN transfers: the nonsense's shape, over rows of this many
  // bytes (0: scattered whatever the shape).
  GarbageShape garbage_shape = GarbageShape::kScattered;
  size_t garbage_row_bytes = 0;

  // Readable shorthands for the rules tests write most.
  static FaultRule OnBulk(uint8_t endpoint, FaultKind fault) {
    FaultRule r;
    r.kind = (endpoint & 0x80) != 0 ? RequestKind::kBulkIn : RequestKind::kBulkOut;
    r.endpoint = endpoint;
    r.fault = fault;
    return r;
  }
  static FaultRule OnControl(uint8_t request, FaultKind fault) {
    FaultRule r;
    r.kind = RequestKind::kControl;
    r.request = request;
    r.fault = fault;
    return r;
  }
  static FaultRule Short(FaultRule rule, size_t length) {
    rule.fault = FaultKind::kShortTransfer;
    rule.short_length = length;
    return rule;
  }
  static FaultRule Garbage(FaultRule rule, GarbageKind kind) {
    rule.fault = FaultKind::kGarbage;
    rule.garbage = kind;
    return rule;
  }
  static FaultRule Delayed(FaultRule rule, uint32_t delay_ms) {
    rule.fault = FaultKind::kDelay;
    rule.delay_ms = delay_ms;
    return rule;
  }
  // Every matching transfer answered after `per_mille` of its own timeout.
  static FaultRule Late(FaultRule rule, uint32_t per_mille) {
    rule.fault = FaultKind::kDelay;
    rule.delay_per_mille = per_mille;
    return rule;
  }
  static FaultRule ShapedGarbage(FaultRule rule, GarbageShape shape, size_t row_bytes) {
    rule.fault = FaultKind::kGarbage;
    rule.garbage_shape = shape;
    rule.garbage_row_bytes = row_bytes;
    return rule;
  }
  static FaultRule OpenFailure() { return {RequestKind::kOpen, {}, {}, FaultKind::kOpenFailure}; }
  static FaultRule ClaimFailure() {
    return {RequestKind::kClaim, {}, {}, FaultKind::kClaimFailure};
  }
  static FaultRule RegistrationFailure() {
    return {RequestKind::kRegisterNotification, {}, {}, FaultKind::kRegistrationFailure};
  }
  static FaultRule DriverListFailure() {
    return {RequestKind::kDriverList, {}, {}, FaultKind::kDriverListFailure};
  }
};

}  // namespace platform::usb
