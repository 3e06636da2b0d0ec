/*
 * Carries control, bulk and pipe requests from open handles to virtual devices in the same
 * process, bending them by armed fault rules and logging each one. A handle's request goes from
 * Begin through Run and Deliver (or PipeRequest) to Finish, which writes the log record. Bus and
 * handles share a Slot per attachment, so a handle stays usable after an unplug and gets failures
 * instead of a dangling device. The bus mutex guards the slot map, claims and fault rules; it is
 * not recursive, so devices and listeners are called with it released.
 */
#include "platform/usb/simulated_bus.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::usb {

// One attachment, owned jointly by the bus map and the open handles. The atomics are read by
// transfers without the bus mutex; `info` is not written again once Plug has published the slot.
struct SimulatedBus::Slot {
  DeviceInfo info;
  std::shared_ptr<VirtualDevice> device;
  std::atomic<bool> unplugged{false};
  bool claimed = false;  // guarded by the bus mutex
  int shared_opens = 0;  // guarded by the bus mutex
  // Per endpoint: 16 OUT numbers, then 16 IN numbers.
  std::array<std::atomic<uint64_t>, 32> aborts{};
  std::array<std::atomic<bool>, 32> halted{};
  std::atomic<int> pending{0};

  // The low four bits give the number and bit 7 the direction: 0x02 maps to 2, 0x82 to 18. The
  // result stays below 32 for any byte, so the arrays need no range check.
  static size_t IndexOf(uint8_t endpoint) {
    return (endpoint & 0x0F) + ((endpoint & 0x80) ? 16 : 0);
  }
  std::atomic<uint64_t>& AbortsOf(uint8_t endpoint) { return aborts[IndexOf(endpoint)]; }
  std::atomic<bool>& HaltOf(uint8_t endpoint) { return halted[IndexOf(endpoint)]; }
  const EndpointDescriptor* FindEndpoint(uint8_t address) const {
    for (const auto& ep : info.descriptor.endpoints) {
      if (ep.address == address) return &ep;
    }
    return nullptr;
  }
};

namespace {

// Null counts as no stream endpoint, so an address missing from the descriptor is refused by the
// same test as one of the wrong type.
bool IsStreamEndpoint(const EndpointDescriptor* ep) {
  return ep != nullptr && (ep->type == EndpointType::kBulk || ep->type == EndpointType::kInterrupt);
}

// Where devices answer: buffers per thread, grown to the largest transfer
// the thread carried, so a stream of frames allocates nothing per frame. A
// device that starts a transfer from inside its own handler gets the next
// buffer of the thread's stack, never the one it is answering into.
//
// exit() destroys the calling thread's thread-locals before it runs the
// exit handlers, and those may still close devices (the scanner API ends
// its captures there): a transfer after the pool is gone gets a buffer of
// its own.
class Scratch {
 public:
  // depth_ takes the count before the increment: a thread's outermost transfer uses buffer 0, one
  // nested inside it buffer 1. Depth rises by one at a time, so adding a single buffer is enough.
  explicit Scratch(size_t size) : depth_(Depth()++) {
    if (PoolGone()) {
      own_.resize(size);
      span_ = {own_.data(), size};
      return;
    }
    std::vector<std::vector<uint8_t>>& pool = Pool();
    if (pool.size() <= depth_) pool.emplace_back();  // moving keeps older buffers in place
    // Buffers grow and never shrink; the span is cut to `size`, so a small transfer does not see
    // the length of an earlier, larger one.
    if (pool[depth_].size() < size) pool[depth_].resize(size);
    span_ = {pool[depth_].data(), size};
  }
  ~Scratch() { --Depth(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::span<uint8_t> span() const { return span_; }

 private:
  struct ThreadPool {
    ~ThreadPool() { PoolGone() = true; }
    std::vector<std::vector<uint8_t>> buffers;
  };
  static size_t& Depth() {
    thread_local size_t depth = 0;
    return depth;
  }
  // Trivially destroyed, so it can be read after the pool's destructor ran.
  static bool& PoolGone() {
    thread_local bool gone = false;
    return gone;
  }
  static std::vector<std::vector<uint8_t>>& Pool() {
    thread_local ThreadPool pool;
    return pool.buffers;
  }
  const size_t depth_;
  std::span<uint8_t> span_;
  std::vector<uint8_t> own_;
};

// Overwrites `bytes` with a pseudo-random sequence (xorshift) seeded by the
// number of the corrupted transfer on its bus and by the count of bytes:
// fresh nonsense in every transfer, yet the same sequence on every run of a
// test.
void Scramble(std::span<uint8_t> bytes, uint64_t transfer) {
  uint64_t state = 0x9E3779B97F4A7C15ull ^ bytes.size() ^ (transfer * 0xBF58476D1CE4E5B9ull);
  if (state == 0) state = 1;     // xorshift never leaves 0
  for (int i = 0; i < 4; ++i) {  // spread the seed before the first byte
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
  }
  for (uint8_t& b : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<uint8_t>(state >> 24);
  }
}

// A corrupted answer of `kind`; striped runs change length from transfer to
// transfer.
void Corrupt(std::span<uint8_t> bytes, GarbageKind kind, uint64_t transfer) {
  switch (kind) {
    case GarbageKind::kRandom:
      Scramble(bytes, transfer);
      return;
    case GarbageKind::kZeros:
      std::fill(bytes.begin(), bytes.end(), uint8_t{0x00});
      return;
    case GarbageKind::kOnes:
      std::fill(bytes.begin(), bytes.end(), uint8_t{0xFF});
      return;
    case GarbageKind::kStriped: {
      // Runs are 1 to 4 bytes long. Transfer 5 gives 1 + 5 % 4 = 2, so the bytes go 00 00 FF FF 00
      // 00 and so on.
      const size_t run = 1 + transfer % 4;
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i / run) % 2 == 0 ? 0x00 : 0xFF;
      return;
    }
  }
}

// Gives scrambled bytes the row structure `shape` asks for, over rows of `row` bytes (a last
// row cut short keeps the start of its pattern).
void ShapeGarbage(std::span<uint8_t> bytes, GarbageShape shape, size_t row) {
  // With a single row or less there is no other row to copy from or blend with, and a row length
  // of 0 would divide by zero below.
  if (shape == GarbageShape::kScattered || row == 0 || bytes.size() <= row) return;
  const size_t size = bytes.size();
  // Rounded up to count a cut last row: 10 bytes in rows of 4 make (10 + 3) / 4 = 3 rows.
  const size_t rows = (size + row - 1) / row;
  switch (shape) {
    case GarbageShape::kStuckRow:
      // The first row is repeated over all others. With 10 bytes in rows of 4, offset 4 receives
      // four bytes and offset 8 the remaining two.
      for (size_t at = row; at < size; at += row)
        std::copy_n(bytes.begin(), std::min(row, size - at), bytes.begin() + at);
      break;
    case GarbageShape::kRowsTwice:
      // Each odd row becomes a copy of the even row before it, so rows 0 1 2 3 turn into 0 0 2 2.
      // An even row at the end without a partner stays as it is.
      for (size_t at = row; at < size; at += 2 * row)
        std::copy_n(bytes.begin() + (at - row), std::min(row, size - at), bytes.begin() + at);
      break;
    case GarbageShape::kBlurred: {
      // Each pass reads from this copy and writes to `bytes`; averaging in place would mix new
      // values into the neighbours still to be computed.
      std::vector<uint8_t> from(bytes.begin(), bytes.end());
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t y = 0; y < rows; ++y) {
          for (size_t x = 0; x < row && y * row + x < size; ++x) {
            int sum = 0, n = 0;
            // The 3 by 3 neighbourhood is clipped at the edges. The test for 0 keeps the unsigned
            // y - 1 from wrapping, and cells beyond the end of a cut last row are left out of both
            // sum and count.
            for (size_t yy = y == 0 ? 0 : y - 1; yy <= y + 1 && yy < rows; ++yy)
              for (size_t xx = x == 0 ? 0 : x - 1; xx <= x + 1 && xx < row; ++xx)
                if (yy * row + xx < size) sum += from[yy * row + xx], ++n;
            // Adding n / 2 rounds to nearest: a corner with n = 4 and sum = 10 gives (10 + 2) / 4
            // = 3. The cell itself is counted, so n is at least 1.
            bytes[y * row + x] = static_cast<uint8_t>((sum + n / 2) / n);
          }
        }
        // The second pass then blurs the result of the first.
        std::copy(bytes.begin(), bytes.end(), from.begin());
      }
      break;
    }
    case GarbageShape::kScattered:
      break;
  }
}

// Holds the count up for the length of a scope, so each way out of Deliver, an exception included,
// takes it down again.
class PendingScope {
 public:
  explicit PendingScope(std::atomic<int>& count) : count_(count) { ++count_; }
  ~PendingScope() { --count_; }
  PendingScope(const PendingScope&) = delete;
  PendingScope& operator=(const PendingScope&) = delete;

 private:
  std::atomic<int>& count_;
};

}  // namespace

// The bus is held by reference and must outlive its handles, whose destructor locks the bus mutex.
class SimulatedBus::Handle final : public UsbDeviceHandle {
 public:
  Handle(SimulatedBus& bus, std::shared_ptr<Slot> slot, bool exclusive)
      : bus_(bus), slot_(std::move(slot)), exclusive_(exclusive) {}
  // Gives back what Open or OpenShared took, so a handle must not be destroyed by a thread that
  // holds the bus mutex.
  ~Handle() override {
    std::lock_guard lock(bus_.mutex_);
    if (exclusive_) {
      slot_->claimed = false;
    } else {
      --slot_->shared_opens;
    }
  }
  const DeviceInfo& Info() const override { return slot_->info; }

  TransferResult Control(const SetupPacket& setup, std::span<uint8_t> data,
                         uint32_t timeout_ms) override {
    RecordedRequest rec = Begin(RequestKind::kControl, 0, setup.length);
    rec.setup = setup;
    // A buffer shorter than the setup packet's length is refused but still logged. A longer one is
    // cut to that length, so the bytes beyond it are never touched.
    if (data.size() < setup.length)
      return Finish(rec, TransferResult::Fail(TransferStatus::kInvalid));
    return Run(rec, data.first(setup.length), setup.IsIn(), timeout_ms, setup.request,
               [&](std::span<uint8_t> buffer, const TransferContext& ctx) {
                 return slot_->device->OnControl(setup, buffer, ctx);
               });
  }

  TransferResult Bulk(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms) override {
    const bool in = (endpoint & 0x80) != 0;
    RecordedRequest rec =
        Begin(in ? RequestKind::kBulkIn : RequestKind::kBulkOut, endpoint, data.size());
    if (!IsStreamEndpoint(slot_->FindEndpoint(endpoint))) {
      return Finish(rec, TransferResult::Fail(TransferStatus::kInvalid));
    }
    // The request code 0 is a filler: TakeFault compares codes for control requests and endpoints
    // for the rest.
    return Run(rec, data, in, timeout_ms, 0,
               [&](std::span<uint8_t> buffer, const TransferContext& ctx) {
                 return in ? slot_->device->OnBulkIn(endpoint, buffer, ctx)
                           : slot_->device->OnBulkOut(endpoint, buffer, ctx);
               });
  }

  bool AbortPipe(uint8_t endpoint) override {
    return PipeRequest(RequestKind::kAbortPipe, endpoint, [&] {
      // The count goes up before the wake, so a transfer that wakes finds the abort already
      // recorded.
      ++slot_->AbortsOf(endpoint);
      slot_->device->WakeForBus();
    });
  }

  bool ResetPipe(uint8_t endpoint) override {
    return PipeRequest(RequestKind::kResetPipe, endpoint, [&] {
      slot_->HaltOf(endpoint) = false;
      slot_->device->OnResetPipe(endpoint);
    });
  }

 private:
  RecordedRequest Begin(RequestKind kind, uint8_t endpoint, size_t length) const {
    RecordedRequest rec;
    rec.device = slot_->info.id;
    rec.kind = kind;
    rec.endpoint = endpoint;
    rec.length = length;
    rec.started = bus_.clock_.NowMs();
    return rec;
  }

  TransferResult Finish(RecordedRequest& rec, TransferResult result) {
    // The record is moved into the log here, so callers must be done with it; each request path
    // ends in exactly one call.
    rec.result = result;
    rec.ended = bus_.clock_.NowMs();
    bus_.log_.Add(std::move(rec));
    return result;
  }

  // The device answers into scratch; only the bytes that moved reach the
  // caller (IN), and only the bytes allowed reach the device (OUT).
  template <typename Answer>
  TransferResult Run(RecordedRequest& rec, std::span<uint8_t> data, bool in, uint32_t timeout_ms,
                     uint8_t request, Answer answer) {
    // The order of the checks matters: a request refused for an unplugged device or a halted
    // endpoint never reaches TakeFault, so it uses up neither a rule's skip count nor its firings.
    if (slot_->unplugged) return Finish(rec, TransferResult::Fail(TransferStatus::kNoDevice));
    const bool stream = rec.kind != RequestKind::kControl;
    if (stream && slot_->HaltOf(rec.endpoint)) {
      rec.fault = FaultKind::kHalt;
      return Finish(rec, TransferResult::Fail(TransferStatus::kStall));
    }
    const std::optional<FaultRule> rule =
        bus_.TakeFault(rec.device, rec.kind, rec.endpoint, request);
    if (rule) rec.fault = rule->fault;
    // Only what the log keeps is copied: a frame stream costs no copies.
    const RecordingPolicy policy = bus_.log_.policy();
    const size_t keep = policy.KeepsData() ? policy.payload_limit : 0;
    size_t allowed = data.size();
    if (rule && rule->fault == FaultKind::kShortTransfer) {
      allowed = std::min(allowed, rule->short_length);
    }
    // Sized for the whole request even when a fault shortens it, as an IN device still answers
    // into the full buffer.
    const Scratch scratch(data.size());
    std::span<uint8_t> buffer = scratch.span();
    if (!in) {
      std::copy(data.begin(), data.end(), buffer.begin());
      buffer = buffer.first(allowed);
      // At most `keep` bytes are logged: with a payload limit of 4096, a 10000-byte write records
      // its first 4096.
      rec.data.assign(buffer.begin(), buffer.begin() + std::min(keep, buffer.size()));
    }
    TransferResult result = Deliver(
        rec, rule, timeout_ms, [&](const TransferContext& ctx) { return answer(buffer, ctx); });
    // Cuts an IN answer after the fact: if the device delivers 512 bytes under a short_length of
    // 100, 100 count as moved and reach the caller.
    result.transferred = std::min(result.transferred, allowed);
    // Only successful IN transfers are corrupted, and only they advance the counter. fetch_add
    // returns the old value, so the first corrupted transfer is number 0.
    if (in && result.ok() && rule && rule->fault == FaultKind::kGarbage) {
      Corrupt(buffer.first(result.transferred), rule->garbage,
              bus_.garbage_transfers_.fetch_add(1));
      ShapeGarbage(buffer.first(result.transferred), rule->garbage_shape, rule->garbage_row_bytes);
    }
    if (in) {
      std::copy_n(buffer.begin(), result.transferred, data.begin());
      // Taken after any corruption, so the log shows what the caller received and not what the
      // device answered.
      rec.data.assign(data.begin(), data.begin() + std::min(keep, result.transferred));
    }
    return Finish(rec, result);
  }

  // Runs the device's handler under the transfer's context, or lets the rule's fault stand in for
  // it. Faults that fail at once return without calling the handler.
  template <typename Answer>
  TransferResult Deliver(const RecordedRequest& rec, const std::optional<FaultRule>& rule,
                         uint32_t timeout_ms, Answer answer) {
    VirtualDevice& device = *slot_->device;
    const TransferContext ctx(device, bus_.clock_, timeout_ms, slot_->unplugged,
                              slot_->AbortsOf(rec.endpoint));
    // Counted once the context exists: an abort from now on reaches it.
    const PendingScope pending(slot_->pending);
    if (!rule) return answer(ctx);
    switch (rule->fault) {
      case FaultKind::kStall:
        return TransferResult::Fail(TransferStatus::kStall);
      case FaultKind::kIoError:
        return TransferResult::Fail(TransferStatus::kIoError);
      case FaultKind::kTimeout: {
        std::unique_lock lock(device.state_mutex_);
        // The predicate never holds, so the device cannot satisfy this wait; whatever status ends
        // it becomes the result.
        return TransferResult::Fail(ctx.WaitUntil(lock, [] { return false; }));
      }
      case FaultKind::kDelay: {
        std::unique_lock lock(device.state_mutex_);
        const TransferStatus waited = ctx.SleepUntil(lock, ctx.Now() + DelayOf(*rule, timeout_ms));
        // Released before answering, so the handler does not run with the state lock already held
        // by its own thread.
        lock.unlock();
        if (waited != TransferStatus::kOk) return TransferResult::Fail(waited);
        return answer(ctx);
      }
      case FaultKind::kDisconnect:
        (void)answer(ctx);
        // The device has handled the request by now, but its result is dropped and the caller sees
        // a lost device. No state lock is held here, as Unplug wakes the device and notifies
        // listeners.
        bus_.Unplug(rec.device);
        return TransferResult::Fail(TransferStatus::kNoDevice);
      case FaultKind::kHalt:
        // The transfer that triggers the halt stalls too; later ones are stopped in Run until
        // ResetPipe. A control request stalls once and halts nothing.
        if (rec.kind != RequestKind::kControl) slot_->HaltOf(rec.endpoint) = true;
        return TransferResult::Fail(TransferStatus::kStall);
      // These kinds leave the delivery alone: Run shortens or corrupts around it, and the rest
      // have no effect on a transfer, though the rule is still used up and noted in the record.
      case FaultKind::kShortTransfer:
      case FaultKind::kGarbage:  // corrupted around the answer (Run)
      case FaultKind::kOpenFailure:
      case FaultKind::kClaimFailure:
      case FaultKind::kRegistrationFailure:
      case FaultKind::kDriverListFailure:
        break;
    }
    return answer(ctx);
  }

  // A share of the timeout takes precedence over the fixed delay: 250 per mille of 2000 ms waits
  // 500 ms. With a timeout of 0 there is nothing to take a share of, so delay_ms applies. The
  // product is formed in 64 bits because it can exceed 32.
  static uint32_t DelayOf(const FaultRule& rule, uint32_t timeout_ms) {
    if (rule.delay_per_mille == 0 || timeout_ms == 0) return rule.delay_ms;
    return static_cast<uint32_t>(uint64_t{timeout_ms} * rule.delay_per_mille / 1000);
  }

  // Common path of abort and reset: `action` runs only if the device is present, the endpoint is a
  // stream endpoint and no rule fires. An injected fault therefore leaves abort counts and halts
  // unchanged.
  template <typename Action>
  bool PipeRequest(RequestKind kind, uint8_t endpoint, Action action) {
    RecordedRequest rec = Begin(kind, endpoint, 0);
    TransferResult result = TransferResult::Ok(0);
    if (slot_->unplugged) {
      result = TransferResult::Fail(TransferStatus::kNoDevice);
    } else if (!IsStreamEndpoint(slot_->FindEndpoint(endpoint))) {
      result = TransferResult::Fail(TransferStatus::kInvalid);
    } else if (const auto rule = bus_.TakeFault(rec.device, kind, endpoint, 0)) {
      rec.fault = rule->fault;
      switch (rule->fault) {
        case FaultKind::kDisconnect:
          bus_.Unplug(rec.device);
          result = TransferResult::Fail(TransferStatus::kNoDevice);
          break;
        case FaultKind::kIoError:
          result = TransferResult::Fail(TransferStatus::kIoError);
          break;
        // Any other fault kind, delays and timeouts included, fails the pipe request at once as a
        // stall.
        default:
          result = TransferResult::Fail(TransferStatus::kStall);
          break;
      }
    } else {
      action();
    }
    return Finish(rec, result).ok();
  }

  SimulatedBus& bus_;
  std::shared_ptr<Slot> slot_;
  const bool exclusive_;
};

SimulatedBus::SimulatedBus(Clock& clock)
    : clock_(clock), listeners_(std::make_shared<ListenerList>()) {}

SimulatedBus::~SimulatedBus() = default;

// `device` must not be null. It gets the bus clock before its descriptor is read, and the slot
// enters the map only when its info is complete, so no other thread finds a half-filled one.
DeviceId SimulatedBus::Plug(std::shared_ptr<VirtualDevice> device) {
  auto slot = std::make_shared<Slot>();
  slot->device = std::move(device);
  slot->device->AttachClock(clock_);
  slot->info.descriptor = slot->device->Descriptor();
  {
    std::lock_guard lock(mutex_);
    slot->info.id = next_id_++;
    slot->info = attachments_.Attach(slot->info);
    slots_.emplace(slot->info.id, slot);
  }
  // Sent with the mutex released, so a listener may call back into the bus, for example to open
  // the new device.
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
    // Erasing under the lock lets just one of several concurrent calls succeed, so an attachment
    // is reported removed once.
    slots_.erase(it);
    attachments_.Detach(id);
  }
  // Set before the wake, so a waiting transfer that wakes up finds the device gone. Open handles
  // still share this slot and read the flag at their next request.
  slot->unplugged = true;
  slot->device->WakeForBus();
  listeners_->Notify({BusEventKind::kRemoval, slot->info});
  return true;
}

std::shared_ptr<SimulatedBus::Slot> SimulatedBus::FindSlot(DeviceId id) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(id);
  return it == slots_.end() ? nullptr : it->second;
}

std::shared_ptr<VirtualDevice> SimulatedBus::Device(DeviceId id) const {
  auto slot = FindSlot(id);
  return slot ? slot->device : nullptr;
}

void SimulatedBus::InjectFault(DeviceId id, FaultRule rule) {
  std::lock_guard lock(mutex_);
  faults_.push_back({id, rule});
}

void SimulatedBus::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

bool SimulatedBus::IsHalted(DeviceId id, uint8_t endpoint) const {
  auto slot = FindSlot(id);
  return slot && slot->HaltOf(endpoint).load();
}

// Tries rules in the order they were injected, and the first that matches and has no skips left
// fires. With skip = 2 and times = 1, two matching requests pass, the third fails and the rule is
// gone; times = 0 never runs out. Rules behind the one that fires do not see the request, so their
// counts stand still.
std::optional<FaultRule> SimulatedBus::TakeFault(DeviceId id, RequestKind kind, uint8_t endpoint,
                                                 uint8_t request) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    FaultRule& rule = it->rule;
    if ((it->device != kAnyDevice && it->device != id) || rule.kind != kind) continue;
    if (kind == RequestKind::kControl ? (rule.request && *rule.request != request)
                                      : (rule.endpoint && *rule.endpoint != endpoint)) {
      continue;
    }
    if (rule.skip > 0) {
      --rule.skip;
      // A skipping rule does not shield the request: later rules may still fire for it.
      continue;
    }
    // Copied first, as the erase below destroys the original.
    const FaultRule fired = rule;
    if (rule.times > 0 && --rule.times == 0) faults_.erase(it);
    return fired;
  }
  return std::nullopt;
}

void SimulatedBus::SetRecording(const RecordingPolicy& policy) { log_.SetPolicy(policy); }
RecordingPolicy SimulatedBus::recording() const { return log_.policy(); }
RequestList SimulatedBus::Requests() const { return log_.Snapshot(); }
uint64_t SimulatedBus::TotalRequests() const { return log_.Total(); }
void SimulatedBus::ClearRequests() { log_.Clear(); }

bool SimulatedBus::IsClaimed(DeviceId id) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(id);
  return it != slots_.end() && it->second->claimed;
}

int SimulatedBus::PendingTransfers(DeviceId id) const {
  auto slot = FindSlot(id);
  return slot ? slot->pending.load() : 0;
}

std::vector<DeviceInfo> SimulatedBus::Enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<DeviceInfo> out;
  // Ordered by id, which is also the order of plugging, since ids only go up.
  for (const auto& [id, slot] : slots_) out.push_back(slot->info);
  return out;
}

std::unique_ptr<UsbDeviceHandle> SimulatedBus::Open(DeviceId id) {
  auto slot = FindSlot(id);
  if (!slot || TakeFault(id, RequestKind::kOpen, 0, 0)) return nullptr;
  {
    std::lock_guard lock(mutex_);
    // Checked before the claim rule is taken, so an attempt on a busy device does not use one up.
    // The lock must be let go again because TakeFault locks the same mutex.
    if (slot->claimed || slot->shared_opens > 0) return nullptr;
  }
  if (TakeFault(id, RequestKind::kClaim, 0, 0)) return nullptr;
  std::lock_guard lock(mutex_);
  // Checked again, as another thread may have opened or unplugged the device while the mutex was
  // free. From here the test and the claim are one step.
  if (slot->unplugged || slot->claimed || slot->shared_opens > 0) return nullptr;
  slot->claimed = true;
  return std::make_unique<Handle>(*this, slot, true);
}

// Shared handles exclude an exclusive one but not each other, and an open of this sort never
// consults kClaim rules.
std::unique_ptr<UsbDeviceHandle> SimulatedBus::OpenShared(DeviceId id) {
  auto slot = FindSlot(id);
  if (!slot || TakeFault(id, RequestKind::kOpen, 0, 0)) return nullptr;
  std::lock_guard lock(mutex_);
  if (slot->unplugged || slot->claimed) return nullptr;
  ++slot->shared_opens;
  return std::make_unique<Handle>(*this, slot, false);
}

Subscription SimulatedBus::Subscribe(BusListener listener) {
  return listeners_->Add(std::move(listener));
}

bool SimulatedBus::AcceptNotificationRegistration(DeviceId device) {
  // Asking takes the rule: each call counts against its skips and firings, so call this once per
  // registration.
  return !TakeFault(device, RequestKind::kRegisterNotification, 0, 0);
}

std::optional<std::vector<CompatibleDriver>> SimulatedBus::CompatibleDrivers(DeviceId device) {
  const std::shared_ptr<Slot> slot = FindSlot(device);
  if (!slot || slot->unplugged.load()) return std::nullopt;
  if (TakeFault(device, RequestKind::kDriverList, 0, 0)) return std::nullopt;
  // Called without the bus mutex; the local slot pointer keeps the device alive if it is unplugged
  // meanwhile.
  return slot->device->CompatibleDrivers();
}

}  // namespace platform::usb
