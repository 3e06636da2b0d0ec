// RequestTable: the vendor requests a virtual scanner accepts, and the check
// every setup packet passes before its handler runs.
//
// A real device answers only the requests its firmware knows, with the data
// stage it expects; anything else stalls endpoint 0. A transport that sends a
// wrong wValue, a wrong length or a read where a write belongs must therefore
// fail against the simulator as it would against hardware, so each entry
// names the request type, the request code, wValue, wIndex and the allowed
// data-stage lengths, and `Dispatch` stalls every packet that no entry
// accepts. `Check` tells a test why a packet was refused.
//
// Example (the setup values of the kit's generic transports):
//
//   RequestTable table(SetupConvention::SmartUsb());
//   table.Out(0xC2, Length::Exactly(1), [&](Request& r) { on_ = r.data[0]; return Reply::Done();
//   }); table.In(0xC7, Length::Exactly(2), [&](Request& r) { return r.Answer(info_.bytes()); });
//
// Not thread-safe: the owning device serialises Dispatch under its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/usb_types.h"

namespace sim::vendor_device {

using platform::usb::SetupPacket;
using platform::usb::TransferResult;
using platform::usb::TransferStatus;

// bmRequestType of vendor requests to the device.
inline constexpr uint8_t kVendorOut = 0x40;
inline constexpr uint8_t kVendorIn = 0xC0;

// wValue and wIndex a family of transports puts into its vendor requests.
// An empty field accepts any value.
struct SetupConvention {
  std::optional<uint16_t> out_value;
  std::optional<uint16_t> out_index;
  std::optional<uint16_t> in_value;
  std::optional<uint16_t> in_index;

  // WinUSB and CyAPI transports: writes carry wValue 1, wIndex 0; reads
  // wValue 2, wIndex 8.
  static SetupConvention SmartUsb() { return {1, 0, 2, 8}; }
  // EZ-USB driver requests: wValue 0 and wIndex 0 both ways.
  static SetupConvention EzUsb() { return {0, 0, 0, 0}; }
  static SetupConvention Any() { return {}; }
};

// Allowed data-stage lengths of one request, inclusive.
struct Length {
  uint16_t min = 0;
  uint16_t max = 0;
  static Length Exactly(uint16_t n) { return {n, n}; }
  static Length Between(uint16_t lo, uint16_t hi) { return {lo, hi}; }
  static Length UpTo(uint16_t hi) { return {0, hi}; }
  bool Allows(uint16_t n) const { return n >= min && n <= max; }
};

// What a handler decided. `Later` asks the device to wait until its state
// changes (or until `not_before` on the bus clock) and to ask again.
class Reply {
 public:
  static Reply Done(size_t bytes = 0) { return Reply(TransferResult::Ok(bytes)); }
  static Reply Stall() { return Reply(TransferResult::Fail(TransferStatus::kStall)); }
  static Reply Fail(TransferStatus status) { return Reply(TransferResult::Fail(status)); }
  static Reply Later(std::optional<platform::Millis> not_before = std::nullopt) {
    Reply r(TransferResult::Fail(TransferStatus::kTimeout));
    r.later_ = true;
    r.not_before_ = not_before;
    return r;
  }

  bool later() const { return later_; }
  std::optional<platform::Millis> not_before() const { return not_before_; }
  const TransferResult& result() const { return result_; }

 private:
  explicit Reply(TransferResult result) : result_(result) {}
  TransferResult result_;
  bool later_ = false;
  std::optional<platform::Millis> not_before_;
};

// One accepted setup packet with its data stage: the host's bytes for a
// write, the buffer to fill for a read (setup.length bytes).
struct Request {
  const SetupPacket& setup;
  std::span<uint8_t> data;
  platform::Millis now = 0;

  // Copies `bytes` into the data stage (cut to its length) and reports them.
  Reply Answer(std::span<const uint8_t> bytes) const;
  Reply Answer(std::initializer_list<uint8_t> bytes) const {
    return Answer(std::span<const uint8_t>(bytes.begin(), bytes.size()));
  }
};

using RequestHandler = std::function<Reply(Request&)>;

enum class Refusal {
  kNone,
  kUnknownRequest,  // no entry has this request code
  kWrongType,       // known code, but not with this bmRequestType
  kWrongValue,
  kWrongIndex,
  kWrongLength,
};

const char* RefusalName(Refusal refusal);

class RequestTable {
 public:
  explicit RequestTable(SetupConvention convention = SetupConvention::SmartUsb())
      : convention_(convention) {}

  struct Entry {
    std::optional<uint8_t> request_type = kVendorOut;  // empty: any type
    std::optional<uint8_t> request;                    // empty: any code
    std::optional<uint16_t> value;
    std::optional<uint16_t> index;
    Length length;
    RequestHandler handler;
  };

  // Host-to-device request with the convention's wValue and wIndex.
  RequestTable& Out(uint8_t request, Length length, RequestHandler handler);
  // Device-to-host request with the convention's wValue and wIndex.
  RequestTable& In(uint8_t request, Length length, RequestHandler handler);
  // Any other shape (standard or class requests, fixed wValue selectors).
  RequestTable& Add(Entry entry);

  // Why `setup` would be refused (kNone: an entry accepts it). Entries are
  // tried in the order added; the first that accepts wins.
  Refusal Check(const SetupPacket& setup) const;
  // Runs the accepting entry's handler, or stalls.
  Reply Dispatch(const SetupPacket& setup, std::span<uint8_t> data, platform::Millis now) const;

  size_t size() const { return entries_.size(); }

 private:
  const Entry* Find(const SetupPacket& setup, Refusal* refusal) const;

  SetupConvention convention_;
  std::vector<Entry> entries_;
};

}  // namespace sim::vendor_device
