#include "sim/vendor_device/vendor_device.h"

#include <algorithm>
#include <limits>

namespace sim::vendor_device {
namespace {

using platform::Millis;

// Longest sleep between looks at abort and unplug while a transfer waits
// for a time of the device's own (see WaitForChange).
constexpr Millis kTimedWaitSliceMs = 5;

}  // namespace

VendorDevice::VendorDevice(DeviceDescriptor descriptor, platform::Clock& clock,
                           SetupConvention convention)
    : descriptor_(std::move(descriptor)), clock_(clock), table_(convention) {}

BulkStream& VendorDevice::AddStream(uint8_t endpoint, size_t max_frames) {
  return streams_.try_emplace(endpoint, max_frames).first->second;
}

BulkStream* VendorDevice::stream(uint8_t endpoint) {
  auto it = streams_.find(endpoint);
  return it == streams_.end() ? nullptr : &it->second;
}

void VendorDevice::Changed() {
  changes_.fetch_add(1);
  WakeWaiters();
}

template <typename Attempt>
TransferResult VendorDevice::Serve(const TransferContext& context, Attempt&& attempt) {
  const Millis deadline = context.timeout_ms() == 0 ? std::numeric_limits<Millis>::max()
                                                    : clock_.NowMs() + context.timeout_ms();
  for (;;) {
    uint64_t seen = 0;
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex_);
      seen = changes_.load();
      reply.emplace(attempt(clock_.NowMs()));
    }
    if (!reply->later()) {
      Changed();  // a completed request may be what another transfer waits for
      return reply->result();
    }
    const TransferStatus waited = WaitForChange(context, seen, reply->not_before(), deadline);
    if (waited != TransferStatus::kOk) return TransferResult::Fail(waited);
  }
}

TransferStatus VendorDevice::WaitForChange(const TransferContext& context, uint64_t seen,
                                           std::optional<Millis> not_before, Millis deadline) {
  struct Count {
    std::atomic<int>& n;
    explicit Count(std::atomic<int>& c) : n(c) { ++n; }
    ~Count() { --n; }
  } count(waiting_);
  // The condition reads only the atomic counter: no device lock is taken
  // under the context's wait lock.
  auto changed = [&] { return changes_.load() != seen; };
  if (!not_before) return context.WaitUntil(changed);
  // A time of the device's own. The context waits only until the transfer's
  // deadline, so sleep on the bus clock in short slices and look at abort
  // and unplug between them (an always-true condition returns at once with
  // kCancelled or kNoDevice when either happened). Once the context offers
  // a wait with a deadline of the device's choosing, that replaces this loop
  // and the wake-up no longer lags by up to a slice.
  for (;;) {
    const TransferStatus st = context.WaitUntil([] { return true; });
    if (st != TransferStatus::kOk) return st;
    const Millis now = clock_.NowMs();
    if (changed() || now >= *not_before) return TransferStatus::kOk;
    if (now >= deadline) return TransferStatus::kTimeout;
    const Millis until = std::min(*not_before, deadline);
    clock_.SleepMs(static_cast<uint32_t>(std::min(until - now, kTimedWaitSliceMs)));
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

Reply VendorDevice::BulkOut(uint8_t, std::span<const uint8_t>, Millis) { return Reply::Stall(); }

void VendorDevice::PipeReset(uint8_t endpoint) {
  if (BulkStream* s = stream(endpoint)) s->Clear();
}

}  // namespace sim::vendor_device
