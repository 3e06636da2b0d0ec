/*
 * Matches each setup packet against an ordered list of entries. Out, In and Add append to that
 * list, and Find searches it for both Check, which returns only the reason, and Dispatch, which
 * runs the accepting entry's handler or stalls.
 */
#include "sim/vendor_device/request_table.h"

#include <algorithm>

namespace sim::vendor_device {

// The shorter of answer and data stage sets the count: two bytes offered to a 64-byte stage report
// 2, and the rest of the buffer stays as it was.
Reply Request::Answer(std::span<const uint8_t> bytes) const {
  const size_t n = std::min(bytes.size(), data.size());
  std::copy_n(bytes.begin(), n, data.begin());
  return Reply::Done(n);
}

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "accepted";
    case Refusal::kUnknownRequest:
      return "unknown request";
    case Refusal::kWrongType:
      return "wrong request type";
    case Refusal::kWrongValue:
      return "wrong wValue";
    case Refusal::kWrongIndex:
      return "wrong wIndex";
    case Refusal::kWrongLength:
      return "wrong length";
  }
  return "?";
}

RequestTable& RequestTable::Out(uint8_t request, Length length, RequestHandler handler) {
  // A convention field left empty stays empty in the entry, so Find accepts any value there.
  return Add({kVendorOut, request, convention_.out_value, convention_.out_index, length,
              std::move(handler)});
}

RequestTable& RequestTable::In(uint8_t request, Length length, RequestHandler handler) {
  return Add(
      {kVendorIn, request, convention_.in_value, convention_.in_index, length, std::move(handler)});
}

RequestTable& RequestTable::Add(Entry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

const RequestTable::Entry* RequestTable::Find(const SetupPacket& setup, Refusal* refusal) const {
  // Report the most specific reason: the closest entry decides.
  Refusal best = Refusal::kUnknownRequest;
  for (const Entry& e : entries_) {
    // Entries for another code leave `best` alone, so kUnknownRequest survives only if no entry
    // takes this code.
    if (e.request && *e.request != setup.request) continue;
    Refusal why = Refusal::kNone;
    if (e.request_type && *e.request_type != setup.request_type) {
      why = Refusal::kWrongType;
    } else if (e.value && *e.value != setup.value) {
      why = Refusal::kWrongValue;
    } else if (e.index && *e.index != setup.index) {
      why = Refusal::kWrongIndex;
    } else if (!e.length.Allows(setup.length)) {
      why = Refusal::kWrongLength;
    }
    if (why == Refusal::kNone) {
      *refusal = Refusal::kNone;
      return &e;
    }
    // Depends on Refusal listing its reasons in the order of the checks above. If one entry fails
    // on wValue (3) and another on length (5), the length is reported.
    if (static_cast<int>(why) > static_cast<int>(best) || best == Refusal::kUnknownRequest)
      best = why;
  }
  *refusal = best;
  return nullptr;
}

Refusal RequestTable::Check(const SetupPacket& setup) const {
  Refusal refusal = Refusal::kNone;
  Find(setup, &refusal);
  return refusal;
}

Reply RequestTable::Dispatch(const SetupPacket& setup, std::span<uint8_t> data,
                             platform::Millis now) const {
  Refusal refusal = Refusal::kNone;
  const Entry* entry = Find(setup, &refusal);
  // An entry without a handler stalls here although Check returns kNone for it; calling an empty
  // std::function would throw.
  if (entry == nullptr || !entry->handler) return Reply::Stall();
  // The handler sees no more than setup.length bytes, even when the caller's buffer is larger.
  Request request{setup, data.first(std::min<size_t>(data.size(), setup.length)), now};
  return entry->handler(request);
}

}  // namespace sim::vendor_device
