#include "sim/vendor_device/vendor_device.h"

#include <utility>

namespace sim::vendor_device {

using platform::Millis;
using platform::usb::kNoDeadline;

VendorDevice::VendorDevice(DeviceDescriptor descriptor, SetupConvention convention)
    : descriptor_(std::move(descriptor)), table_(convention) {}

VendorDevice::VendorDevice(DeviceDescriptor descriptor, platform::Clock&,
                           SetupConvention convention)
    : VendorDevice(std::move(descriptor), convention) {}

BulkStream& VendorDevice::AddStream(uint8_t endpoint, size_t max_frames) {
  return streams_.try_emplace(endpoint, max_frames).first->second;
}

BulkStream* VendorDevice::stream(uint8_t endpoint) {
  auto it = streams_.find(endpoint);
  return it == streams_.end() ? nullptr : &it->second;
}

void VendorDevice::Changed() {
  ++changes_;
  WakeWaiters();
}

template <typename Attempt>
TransferResult VendorDevice::Serve(const TransferContext& context, Attempt&& attempt) {
  std::unique_lock lock(Lock());
  for (;;) {
    const Reply reply = attempt(context.Now());
    if (!reply.later()) {
      Changed();  // a completed request may be what another transfer waits for
      return reply.result();
    }
    // One wait on the transfer's context with the device lock: it ends on a
    // change, at the handler's own time (kOk for both: ask again), or with
    // the transfer's timeout, an abort or an unplug.
    const uint64_t seen = changes_;
    ++waiting_;
    const TransferStatus waited = context.WaitUntil(
        lock, [&] { return changes_ != seen; }, reply.not_before().value_or(kNoDeadline));
    --waiting_;
    if (waited != TransferStatus::kOk) return TransferResult::Fail(waited);
  }
}

TransferResult VendorDevice::OnControl(const SetupPacket& setup, std::span<uint8_t> data,
                                       const TransferContext& context) {
  return Serve(context, [&](Millis now) {
    if (const Refusal why = table_.Check(setup); why != Refusal::kNone) {
      ++refused_;
      last_refused_ = Refused{setup, why};
      return Reply::Stall();
    }
    return table_.Dispatch(setup, data, now);
  });
}

TransferResult VendorDevice::OnBulkIn(uint8_t endpoint, std::span<uint8_t> buffer,
                                      const TransferContext& context) {
  return Serve(context, [&](Millis now) { return BulkIn(endpoint, buffer, now); });
}

TransferResult VendorDevice::OnBulkOut(uint8_t endpoint, std::span<const uint8_t> data,
                                       const TransferContext& context) {
  return Serve(context, [&](Millis now) { return BulkOut(endpoint, data, now); });
}

void VendorDevice::OnResetPipe(uint8_t endpoint) {
  Update([&] { PipeReset(endpoint); });
}

Reply VendorDevice::BulkIn(uint8_t endpoint, std::span<uint8_t> buffer, Millis now) {
  BulkStream* s = stream(endpoint);
  if (s == nullptr) return Reply::Stall();
  if (s->empty()) ProduceFrame(endpoint, *s, now);
  if (s->empty()) return Reply::Later();
  return Reply::Done(s->Take(buffer));
}

void VendorDevice::ProduceFrame(uint8_t, BulkStream&, Millis) {}

void VendorDevice::FreezeImages(bool frozen) {
  for (auto& [endpoint, s] : streams_) s.Freeze(frozen);
}

Reply VendorDevice::BulkOut(uint8_t, std::span<const uint8_t>, Millis) { return Reply::Stall(); }

void VendorDevice::PipeReset(uint8_t endpoint) {
  if (BulkStream* s = stream(endpoint)) s->Clear();
}

}  // namespace sim::vendor_device
