#include "platform/usb/simulated_bus.h"

#include <algorithm>
#include <array>

namespace platform::usb {

struct SimulatedBus::Slot {
  DeviceInfo info;
  std::shared_ptr<VirtualDevice> device;
  std::atomic<bool> unplugged{false};
  bool claimed = false;  // guarded by the bus mutex
  // Abort counters per endpoint: 16 OUT numbers, then 16 IN numbers.
  std::array<std::atomic<uint64_t>, 32> aborts{};

  std::atomic<uint64_t>& AbortsOf(uint8_t endpoint) {
    return aborts[(endpoint & 0x0F) + ((endpoint & 0x80) ? 16 : 0)];
  }
  const EndpointDescriptor* FindEndpoint(uint8_t address) const {
    for (const auto& ep : info.descriptor.endpoints) {
      if (ep.address == address) return &ep;
    }
    return nullptr;
  }
};

namespace {

bool IsStreamEndpoint(const EndpointDescriptor* ep) {
  return ep != nullptr && (ep->type == EndpointType::kBulk || ep->type == EndpointType::kInterrupt);
}

TransferResult Clamp(TransferResult result, size_t limit) {
  result.transferred = std::min(result.transferred, limit);
  return result;
}

}  // namespace

class SimulatedBus::Handle final : public UsbDeviceHandle {
 public:
  Handle(SimulatedBus& bus, std::shared_ptr<Slot> slot) : bus_(bus), slot_(std::move(slot)) {}
  ~Handle() override {
    std::lock_guard lock(bus_.mutex_);
    slot_->claimed = false;
  }
  const DeviceInfo& Info() const override { return slot_->info; }

  TransferResult Control(const SetupPacket& setup, std::span<uint8_t> data,
                         uint32_t timeout_ms) override {
    RecordedRequest rec = Begin(RequestKind::kControl, 0, setup.length);
    rec.setup = setup;
    if (data.size() < setup.length)
      return Finish(rec, TransferResult::Fail(TransferStatus::kInvalid));
    std::span<uint8_t> payload = data.first(setup.length);
    if (!setup.IsIn()) rec.data.assign(payload.begin(), payload.end());
    return Run(rec, payload, timeout_ms, setup.request, [&](const TransferContext& ctx) {
      return slot_->device->OnControl(setup, payload, ctx);
    });
  }

  TransferResult Bulk(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms) override {
    const bool in = (endpoint & 0x80) != 0;
    RecordedRequest rec =
        Begin(in ? RequestKind::kBulkIn : RequestKind::kBulkOut, endpoint, data.size());
    if (!IsStreamEndpoint(slot_->FindEndpoint(endpoint))) {
      return Finish(rec, TransferResult::Fail(TransferStatus::kInvalid));
    }
    if (!in) rec.data.assign(data.begin(), data.end());
    return Run(rec, data, timeout_ms, 0, [&](const TransferContext& ctx) {
      return in ? slot_->device->OnBulkIn(endpoint, data, ctx)
                : slot_->device->OnBulkOut(endpoint, data, ctx);
    });
  }

  bool AbortPipe(uint8_t endpoint) override {
    return PipeRequest(RequestKind::kAbortPipe, endpoint, [&] {
      ++slot_->AbortsOf(endpoint);
      slot_->device->WakeWaiters();
    });
  }

  bool ResetPipe(uint8_t endpoint) override {
    return PipeRequest(RequestKind::kResetPipe, endpoint,
                       [&] { slot_->device->OnResetPipe(endpoint); });
  }

 private:
  RecordedRequest Begin(RequestKind kind, uint8_t endpoint, size_t length) const {
    RecordedRequest rec;
    rec.device = slot_->info.id;
    rec.kind = kind;
    rec.endpoint = endpoint;
    rec.length = length;
    return rec;
  }

  TransferResult Finish(RecordedRequest& rec, TransferResult result) {
    rec.result = result;
    bus_.Record(std::move(rec));
    return result;
  }

  template <typename Answer>
  TransferResult Run(RecordedRequest& rec, std::span<uint8_t> data, uint32_t timeout_ms,
                     uint8_t request, Answer answer) {
    if (slot_->unplugged) return Finish(rec, TransferResult::Fail(TransferStatus::kNoDevice));
    size_t short_length = 0;
    rec.fault = bus_.TakeFault(rec.device, rec.kind, rec.endpoint, request, &short_length);
    TransferResult result = Deliver(rec, timeout_ms, short_length, answer);
    if (rec.kind == RequestKind::kBulkIn ||
        (rec.kind == RequestKind::kControl && rec.setup.IsIn())) {
      const size_t n = std::min(result.transferred, data.size());
      rec.data.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return Finish(rec, result);
  }

  template <typename Answer>
  TransferResult Deliver(const RecordedRequest& rec, uint32_t timeout_ms, size_t short_length,
                         Answer answer) {
    const TransferContext ctx(*slot_->device, bus_.clock_, timeout_ms, slot_->unplugged,
                              slot_->AbortsOf(rec.endpoint));
    if (!rec.fault) return answer(ctx);
    switch (*rec.fault) {
      case FaultKind::kStall:
        return TransferResult::Fail(TransferStatus::kStall);
      case FaultKind::kTimeout:
        if (timeout_ms != 0) bus_.clock_.SleepMs(timeout_ms);
        return TransferResult::Fail(TransferStatus::kTimeout);
      case FaultKind::kShortTransfer:
        return Clamp(answer(ctx), short_length);
      case FaultKind::kDisconnect:
        (void)answer(ctx);
        bus_.Unplug(rec.device);
        return TransferResult::Fail(TransferStatus::kNoDevice);
    }
    return TransferResult::Fail(TransferStatus::kIoError);
  }

  template <typename Action>
  bool PipeRequest(RequestKind kind, uint8_t endpoint, Action action) {
    RecordedRequest rec = Begin(kind, endpoint, 0);
    TransferResult result = TransferResult::Ok(0);
    if (slot_->unplugged) {
      result = TransferResult::Fail(TransferStatus::kNoDevice);
    } else if (!IsStreamEndpoint(slot_->FindEndpoint(endpoint))) {
      result = TransferResult::Fail(TransferStatus::kInvalid);
    } else {
      size_t unused = 0;
      rec.fault = bus_.TakeFault(rec.device, kind, endpoint, 0, &unused);
      if (rec.fault == FaultKind::kDisconnect) bus_.Unplug(rec.device);
      if (rec.fault) {
        result =
            TransferResult::Fail(rec.fault == FaultKind::kDisconnect ? TransferStatus::kNoDevice
                                                                     : TransferStatus::kStall);
      } else {
        action();
      }
    }
    return Finish(rec, result).ok();
  }

  SimulatedBus& bus_;
  std::shared_ptr<Slot> slot_;
};

SimulatedBus::SimulatedBus(Clock& clock)
    : clock_(clock), listeners_(std::make_shared<ListenerList>()) {}

SimulatedBus::~SimulatedBus() = default;

DeviceId SimulatedBus::Plug(std::shared_ptr<VirtualDevice> device) {
  auto slot = std::make_shared<Slot>();
  slot->device = std::move(device);
  slot->info.descriptor = slot->device->Descriptor();
  {
    std::lock_guard lock(mutex_);
    slot->info.id = next_id_++;
    slots_.emplace(slot->info.id, slot);
  }
  listeners_->Notify({BusEventKind::kArrival, slot->info});
  return slot->info.id;
}

bool SimulatedBus::Unplug(DeviceId id) {
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return false;
    slot = it->second;
    slots_.erase(it);
  }
  slot->unplugged = true;
  slot->device->WakeWaiters();
  listeners_->Notify({BusEventKind::kRemoval, slot->info});
  return true;
}

void SimulatedBus::InjectFault(DeviceId id, FaultRule rule) {
  std::lock_guard lock(mutex_);
  faults_.push_back({id, rule});
}

void SimulatedBus::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<FaultKind> SimulatedBus::TakeFault(DeviceId id, RequestKind kind, uint8_t endpoint,
                                                 uint8_t request, size_t* short_length) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    const FaultRule& rule = it->rule;
    if (it->device != id || rule.kind != kind) continue;
    if (kind == RequestKind::kControl ? (rule.request && *rule.request != request)
                                      : (rule.endpoint && *rule.endpoint != endpoint)) {
      continue;
    }
    if (it->rule.skip > 0) {
      --it->rule.skip;
      continue;
    }
    const FaultKind fault = rule.fault;
    *short_length = rule.short_length;
    if (it->rule.times > 0 && --it->rule.times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void SimulatedBus::Record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> SimulatedBus::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SimulatedBus::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool SimulatedBus::IsClaimed(DeviceId id) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(id);
  return it != slots_.end() && it->second->claimed;
}

std::vector<DeviceInfo> SimulatedBus::Enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<DeviceInfo> out;
  for (const auto& [id, slot] : slots_) out.push_back(slot->info);
  return out;
}

std::unique_ptr<UsbDeviceHandle> SimulatedBus::Open(DeviceId id) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(id);
  if (it == slots_.end() || it->second->claimed) return nullptr;
  it->second->claimed = true;
  return std::make_unique<Handle>(*this, it->second);
}

Subscription SimulatedBus::Subscribe(BusListener listener) {
  return listeners_->Add(std::move(listener));
}

}  // namespace platform::usb
