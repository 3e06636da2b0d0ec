#include "transport/hid/velmora_hid_sensor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "transport/scanner_ids.h"

namespace transport::hid {
namespace {

// One look for a reply: the worker checks for a stop or a waiting raw
// command between looks.
constexpr uint32_t kReplyPollMs = 100;
constexpr uint32_t kPacketTimeoutMs = 1000;
constexpr uint32_t kRawReplyMs = 2000;
constexpr uint32_t kProbeTimeoutMs = 1000;
constexpr uint32_t kSendDataWaitMs = 60000;
constexpr uint32_t kWaitSliceMs = 50;
// After a preview stop went out, the device answers the capture it ended
// within this; a capture whose answer is lost ends then.
constexpr uint32_t kStoppedCaptureGraceMs = 1000;
// Callers wait for the worker longer than the worker's own limit: twice it,
// since a fake clock in tests is pushed by both sides at once, and this
// margin. The worker ends its waits itself; a caller's limit only keeps a
// caller from hanging on a worker stuck in the HID stack.
constexpr uint32_t kCallerMarginMs = 2000;
// The worker's own limit for a reply data block, request to last packet;
// its caller waits twice this (CallerLimitMs), so the link stays in step.
uint32_t BlockLimitMs(uint32_t reply_timeout_ms) {
  return reply_timeout_ms + 2 * kPacketTimeoutMs + 10000;
}
// Enough drain reads to empty any queue a device can build up, yet bounded
// for a device that never stops sending.
constexpr int kMaxDrainReads = 4096;

int Signed(int status) { return static_cast<int8_t>(static_cast<uint8_t>(status)); }

uint32_t ReadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void CopyReplyOut(const HidReport& reply, uint8_t* out, int length) {
  if (out == nullptr || length <= 0) return;
  std::memcpy(out, reply.data() + 1, std::min<size_t>(kHidReportSize - 1, length));
}

uint32_t CallerLimitMs(uint32_t worker_ms) { return 2 * worker_ms + kCallerMarginMs; }

// The preview stop (action, object 1, parameter 16): it ends a capture the
// device is waiting on.
bool IsPreviewStop(const HidReport& request) {
  return request[kRequestClass] == 1 && request[kRequestObject] == 1 &&
         request[kRequestParameter] == 0 && request[kRequestParameter + 1] == 16;
}

}  // namespace

CVelmoraHidSensor::CVelmoraHidSensor(std::shared_ptr<platform::hid::HidHost> host,
                                     platform::Clock& clock)
    : CVelmoraHidControl(std::move(host)), clock_(clock) {}

CVelmoraHidSensor::~CVelmoraHidSensor() {
  if (running_.load()) StopWorker(2000);
  worker_.Join();
}

void CVelmoraHidSensor::OnOpened() {
  worker_.Join();  // a worker that ended by itself
  state_ = kStateIdle;
  last_state_ = kStateIdle;
  running_ = true;
  worker_.Start([this](std::stop_token) { WorkerLoop(); }, "hid-link");
}

void CVelmoraHidSensor::OnClosing() {
  if (state_.load() != kStateIdle && state_.load() != kStateStop) status_ = kStatusNoReply;
  SetState(kStateIdle);
  StopWorker(1000);
}

void CVelmoraHidSensor::StopWorker(uint32_t) {
  SetState(kStateStop);
  worker_.Join();
  running_ = false;
}

int CVelmoraHidSensor::OpenSensor(int index) {
  state_ = kStateIdle;
  const int opened = Open(index, kScannerVendorId, kProductNet);
  image_width_ = kImageWidth;
  image_height_ = kImageHeight;
  expected_length_ = 0;
  send_length_ = 0;
  firmware_version_.clear();
  image_buffer_.Reserve(kLinkBufferBytes);
  receive_buffer_.Reserve(kLinkBufferBytes);
  send_buffer_.Reserve(kLinkBufferBytes);
  if (!opened) return 0;
  // The probe goes out before any command, so it bypasses the idle worker.
  std::array<uint8_t, 64> probe{kReportRequest, 2, 17, 0x00, 0x02};
  int count = 0;
  (void)WriteReport(probe.data(), static_cast<int>(probe.size()), &count);
  std::array<uint8_t, 64> reply{kReportReply};
  (void)ReadReport(reply.data(), static_cast<int>(reply.size()), &count, kProbeTimeoutMs);
  if (count > static_cast<int>(kReplyStatus) && reply[kReplyStatus] == kStatusProbeRefused) {
    std::array<uint8_t, 64> release{kReportRequest, 1, 2, 0x00, 0x02};
    (void)WriteReport(release.data(), static_cast<int>(release.size()), &count);
    return 0;
  }
  return 1;
}

// ---- caller side ----

int CVelmoraHidSensor::CheckRunnable() const {
  if (!IsOpen()) return kLinkNotOpen;
  if (state_.load() == kStateStop) return kLinkStopping;
  return 0;
}

bool CVelmoraHidSensor::WaitFor(uint32_t ms, const std::function<bool()>& done) {
  std::unique_lock lock(wake_mutex_);
  const platform::Millis deadline = clock_.NowMs() + ms;
  while (!done()) {
    const platform::Millis now = clock_.NowMs();
    if (now >= deadline) return false;
    // Short slices: a fake clock moves on with the worker's own waits, and
    // the deadline is judged on that shared time line.
    clock_.WaitFor(wake_, lock,
                   static_cast<uint32_t>(std::min<platform::Millis>(kWaitSliceMs, deadline - now)),
                   done);
  }
  return true;
}

bool CVelmoraHidSensor::WaitIdle(uint32_t ms, bool accept_deferred) {
  // A worker still busy after this is stuck in the HID stack; closing the
  // link would only wait for it again, and nothing would reopen it. A link
  // that stops (closes) never comes back to idle: that ends the wait at once,
  // so a close never leaves a caller waiting out its limit.
  bool stopping = false;
  const bool ended = WaitFor(ms, [&] {
    const int s = state_.load();
    stopping = s == kStateStop;
    return stopping || s == kStateIdle || (accept_deferred && s == kStateDeferredWait);
  });
  return ended && !stopping;
}

bool CVelmoraHidSensor::WaitFinished(uint64_t before, uint32_t ms) {
  // Not the idle state: a raw command waiting for the worker takes it over
  // the moment this transaction ends, and the link may never be seen idle.
  bool stopping = false;
  const bool ended = WaitFor(ms, [&] {
    stopping = state_.load() == kStateStop;
    return stopping || finished_.load() > before;
  });
  return ended && !stopping;
}

bool CVelmoraHidSensor::Submit(int to, bool from_deferred, uint32_t wait_ms,
                               const CaptureBound* bound) {
  for (;;) {
    bool over = false;
    if (Transition(kStateIdle, to, bound, &over)) return true;
    if (over) return false;
    if (from_deferred && Transition(kStateDeferredWait, to, bound, &over)) return true;
    if (over) return false;
    if (!WaitIdle(wait_ms, from_deferred)) return false;
  }
}

int CVelmoraHidSensor::Transact(Exchange& ex) {
  const HidRequest& r = ex.request;
  const bool receive = r[kFlagReceive] != 0;
  const bool send = r[kFlagSend] != 0;
  const bool raw = r[kFlagRaw] != 0;
  const bool deferred = r[kFlagDeferred] != 0;
  if (receive && (ex.receive == nullptr || ex.receive_length <= 0)) return kLinkBadCommand;
  if (send && (ex.send == nullptr || ex.send_length <= 0)) return kLinkBadCommand;
  if (raw && deferred) return kLinkBadCommand;
  if (const int e = CheckRunnable()) return e;
  if (raw) return TransactRaw(ex);

  std::lock_guard serial(transaction_mutex_);
  if (const int e = CheckRunnable()) return e;
  if (!WaitIdle(CallerLimitMs(reply_timeout_ms_.load()), false)) return kLinkBusy;
  if (receive) return TransactData(ex);
  return TransactCommand(ex, deferred);
}

int CVelmoraHidSensor::TransactRaw(Exchange& ex) {
  std::lock_guard serial(raw_mutex_);
  const uint32_t wait_ms = CallerLimitMs(kRawReplyMs + kReplyPollMs);
  // A raw command that outlived its caller still owns the raw buffers.
  if (!WaitFor(wait_ms, [&] { return state_.load() != kStateRaw; })) return kLinkBusy;
  std::memcpy(raw_request_.data(), ex.request.data(), kHidReportSize);
  raw_request_[0] = kReportRequest;
  // A command waiting for its reply gives way at its next look, so a stop
  // reaches the device while a reply is overdue.
  raw_waiting_ = true;
  const bool submitted = Submit(kStateRaw, true, wait_ms);
  raw_waiting_ = false;
  if (!submitted) return kLinkBusy;
  if (ex.hand_over_only) return 0;
  if (!WaitFor(wait_ms, [&] { return state_.load() != kStateRaw; })) return kLinkBusy;
  if (ex.request[kFlagCopyReply]) CopyReplyOut(raw_reply_, ex.receive, ex.receive_length);
  return Signed(raw_status_.load());
}

int CVelmoraHidSensor::TransactData(Exchange& ex) {
  block_target_ = ex.block;
  std::memcpy(request_.data(), ex.request.data(), kHidReportSize);
  request_[0] = kReportRequest;
  expected_length_ = 0;
  const uint32_t block_ms = BlockLimitMs(reply_timeout_ms_.load());
  const uint32_t wait_ms = CallerLimitMs(block_ms);
  // A device that sends its packets late would hold the worker past the
  // time its caller waits: the next transaction would find it still reading.
  const platform::Millis limit = clock_.NowMs() + block_ms;
  block_deadline_ = ex.block_deadline != 0 ? std::min(ex.block_deadline, limit) : limit;
  const uint64_t before = finished_.load();
  if (!Submit(kStateCommandData, false, wait_ms, ex.bound)) return Signed(kStatusNoReply);
  ex.handed = true;
  if (!WaitFinished(before, wait_ms)) return Signed(kStatusNoReply);
  const int status = status_.load();
  if (status != 0) return Signed(status);
  const uint32_t received = expected_length_.load();
  if (received == 0 && ex.request[kFlagCopyReply]) {
    CopyReplyOut(reply_, ex.receive, ex.receive_length);
  } else if (ex.block == nullptr && ex.receive != nullptr) {
    std::lock_guard lock(receive_buffer_.mutex());
    const size_t n = std::min<size_t>({received, static_cast<size_t>(ex.receive_length),
                                       static_cast<size_t>(receive_buffer_.capacity())});
    if (n > 0) std::memcpy(ex.receive, receive_buffer_.data(), n);
  }
  if (ex.received != nullptr) *ex.received = static_cast<int>(received);
  return 0;
}

int CVelmoraHidSensor::TransactCommand(Exchange& ex, bool deferred) {
  std::memcpy(request_.data(), ex.request.data(), kHidReportSize);
  request_[0] = kReportRequest;
  abandon_deferred_ = false;
  // A deferred reply comes when the device has finished: the exchange may
  // say how long that may take, else twice the reply timeout.
  const uint32_t worker_ms = !deferred             ? reply_timeout_ms_.load()
                             : ex.deferred_wait_ms ? ex.deferred_wait_ms
                                                   : 2u * reply_timeout_ms_.load();
  deferred_wait_ms_ = worker_ms;
  // The worker's deferred wait starts once its request is written, which a
  // late device may take up to a transfer timeout for: a caller counting
  // only the wait would give up on a trigger the device then answers.
  const uint32_t budget =
      CallerLimitMs(deferred ? worker_ms + reply_timeout_ms_.load() : worker_ms);
  const uint64_t before = finished_.load();
  if (!Submit(deferred ? kStateDeferredSend : kStateCommand, false, budget, ex.bound)) {
    return Signed(kStatusNoReply);
  }
  ex.handed = true;
  if (!WaitFinished(before, budget)) {
    if (!deferred) return Signed(kStatusNoReply);
    // The worker ends its wait at its deadline; this only covers a worker
    // held up in the HID stack: it gives the wait up, the link stays.
    abandon_deferred_ = true;
    wake_.notify_all();
    if (!WaitFinished(before, CallerLimitMs(kReplyPollMs))) return Signed(kStatusNoReply);
  }
  if (ex.request[kFlagCopyReply]) CopyReplyOut(reply_, ex.receive, ex.receive_length);
  const int status = status_.load();
  if (status == 0 && ex.request[kFlagSend]) {
    send_buffer_.Reserve(ex.send_length);
    {
      std::lock_guard lock(send_buffer_.mutex());
      std::memcpy(send_buffer_.data(), ex.send, static_cast<size_t>(ex.send_length));
      send_buffer_.set_value(ex.send_length);
    }
    send_length_ = ex.send_length;
    const uint64_t sent_before = finished_.load();
    if (Submit(kStateSendData, false, budget)) (void)WaitFinished(sent_before, kSendDataWaitMs);
  }
  return Signed(status);
}

int CVelmoraHidSensor::SendCommand(int code, uint8_t* data, int length, int* out) {
  return SendLinkCommand(code, data, length, out, nullptr);
}

int CVelmoraHidSensor::SendLinkCommand(int code, uint8_t* data, int length, int* out,
                                       const CaptureBound* bound) {
  if (const int e = CheckRunnable()) return e;
  const HidCommand* command = FindCommand(LinkCommands(), code);
  if (command == nullptr) return kLinkBadCommand;
  std::optional<HidRequest> request = BuildCommandRequest(*command, data, length);
  if (!request) return kLinkBadCommand;
  Exchange ex{*request, data, length, data, length, out, nullptr};
  ex.bound = bound;
  return Transact(ex);
}

int CVelmoraHidSensor::SendRequest(uint8_t request_class, uint8_t object, uint16_t parameter,
                                   std::span<const uint8_t> arguments, const uint8_t* send_data,
                                   int send_length, uint8_t* receive, int receive_length,
                                   int* received, bool raw, bool deferred) {
  return SendRequestEx(request_class, object, static_cast<uint8_t>(parameter >> 8),
                       static_cast<uint8_t>(parameter), arguments, send_data, send_length, receive,
                       receive_length, received, raw, deferred);
}

int CVelmoraHidSensor::SendRequestEx(uint8_t request_class, uint8_t object, uint8_t parameter_high,
                                     uint8_t parameter_low, std::span<const uint8_t> arguments,
                                     const uint8_t* send_data, int send_length, uint8_t* receive,
                                     int receive_length, int* received, bool raw, bool deferred) {
  Exchange ex;
  BuildRequestEx(request_class, object, parameter_high, parameter_low, arguments, send_data,
                 send_length, receive, receive_length, &ex.request);
  ex.request[kFlagRaw] = raw ? 1 : 0;
  ex.request[kFlagDeferred] = deferred ? 1 : 0;
  ex.send = send_data;
  ex.send_length = send_length;
  ex.receive = receive;
  ex.receive_length = receive_length;
  ex.received = received;
  return Transact(ex);
}

// ---- operations ----

int CVelmoraHidSensor::ReadDeviceInfo(std::string* text_a, std::string* text_b, std::string* text_c,
                                      std::string* text_d, std::string* version, int* flag) {
  HidReport reply{};
  int status = SendCommand(230, reply.data(), static_cast<int>(reply.size()), nullptr);
  if (status != 0) return status;
  const uint8_t* payload = reply.data() + kReplyPayload - 1;
  auto text = [&](size_t at, size_t n) {
    const char* p = reinterpret_cast<const char*>(payload + at);
    return std::string(p, strnlen(p, n));
  };
  if (text_a) *text_a = text(0, 16);
  if (text_b) *text_b = text(16, 16);
  if (text_c) *text_c = text(32, 8);
  if (text_d) *text_d = text(40, 8);
  if (flag) *flag = payload[48] == 1 ? 1 : 0;
  reply.fill(0);
  status = SendCommand(235, reply.data(), static_cast<int>(reply.size()), nullptr);
  if (status != 0) return status;
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%d.%d", payload[1], payload[0]);
  firmware_version_ = buffer;
  if (version) *version = firmware_version_;
  return 0;
}

int CVelmoraHidSensor::SetTimeout(int ms, const CaptureBound* bound) {
  uint16_t value = static_cast<uint16_t>(std::clamp(ms, 0, 0xFFFF));
  return SendLinkCommand(209, reinterpret_cast<uint8_t*>(&value), sizeof(value), nullptr, bound);
}

int CVelmoraHidSensor::SetFakeFingerLevel(int level) {
  uint8_t value = static_cast<uint8_t>(level);
  return SendCommand(213, &value, 1, nullptr);
}

int CVelmoraHidSensor::SendCommand221(uint8_t value, const CaptureBound* bound) {
  return SendLinkCommand(221, &value, 1, nullptr, bound);
}

int CVelmoraHidSensor::SetEncryptionKey(const uint8_t* key, size_t length) {
  std::array<uint8_t, 32> block{};
  if (key != nullptr) std::memcpy(block.data(), key, std::min(length, block.size()));
  return SendCommand(228, block.data(), static_cast<int>(block.size()), nullptr);
}

int CVelmoraHidSensor::SetEncryptionKey(const char* text) {
  const size_t n = text != nullptr ? strnlen(text, 32) : 0;
  return SetEncryptionKey(reinterpret_cast<const uint8_t*>(text), n);
}

int CVelmoraHidSensor::VerifyTemplate(int32_t* result) {
  const int status = SendCommand(98, nullptr, 0, nullptr);
  if (status != 0 || result == nullptr) return status;
  const uint8_t* p = GetReplyPayload();
  // Firmware 1.0 answers least significant byte first; later ones big-endian.
  const uint32_t value =
      firmware_version_ == "1.0"
          ? (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]
          : ReadBe32(p);
  *result = static_cast<int32_t>(value);
  return 0;
}

// ---- worker side ----

void CVelmoraHidSensor::SetState(int state) {
  {
    std::lock_guard lock(wake_mutex_);
    state_ = state;
  }
  wake_.notify_all();
}

bool CVelmoraHidSensor::Transition(int from, int to, const CaptureBound* bound, bool* over) {
  bool changed = false;
  {
    std::lock_guard lock(wake_mutex_);
    // Judged under the same lock as the move: a raw stop that took the
    // worker first was handed over after its caller set the stop, so that
    // stop is seen here, and a request let through here goes out before it.
    if (bound != nullptr && bound->Over(clock_.NowMs())) {
      if (over != nullptr) *over = true;
      return false;
    }
    changed = state_.compare_exchange_strong(from, to);
  }
  if (changed) wake_.notify_all();
  return changed;
}

void CVelmoraHidSensor::Finish(int finished) {
  last_state_ = finished;
  ++finished_;
  Transition(finished, kStateIdle);
}

void CVelmoraHidSensor::WorkerLoop() {
  for (;;) {
    switch (state_.load()) {
      case kStateIdle: {
        // Every hand-over notifies: an idle link costs no wake-ups.
        std::unique_lock lock(wake_mutex_);
        clock_.WaitFor(wake_, lock, platform::kInfinite,
                       [&] { return state_.load() != kStateIdle; });
        ++idle_wakeups_;
        break;
      }
      case kStateCommand:
        RunCommand();
        Finish(kStateCommand);
        break;
      case kStateCommandData:
        RunCommandData();
        Finish(kStateCommandData);
        break;
      case kStateSendData:
        RunSendData();
        send_length_ = 0;
        Finish(kStateSendData);
        break;
      case kStateDeferredSend:
        RunDeferredSend();
        break;
      case kStateDeferredWait:
        RunDeferredWait();
        break;
      case kStateRaw:
        RunRaw();
        break;
      case kStateStop:
      default:
        running_ = false;
        return;
    }
  }
}

void CVelmoraHidSensor::Drain() {
  HidReport scrap{};
  for (int i = 0; i < kMaxDrainReads; ++i) {
    scrap[0] = kReportReply;
    int count = 0;
    (void)ReadReport(scrap.data(), static_cast<int>(scrap.size()), &count, 0);
    if (count == 0) return;
  }
}

uint8_t CVelmoraHidSensor::ReadReply(HidReport& reply, uint32_t timeout_ms) {
  reply[0] = kReportReply;
  int count = 0;
  return ReadReport(reply.data(), static_cast<int>(reply.size()), &count, timeout_ms);
}

bool CVelmoraHidSensor::Matches(const HidReport& reply, const uint8_t* request) {
  return ReplyMatches(reply.data(), request);
}

void CVelmoraHidSensor::RestOfSlice(platform::Millis started, uint32_t slice) {
  // A read that failed before its time (a short or broken report) would
  // make the caller's loop spin on the device.
  const platform::Millis spent = clock_.NowMs() - started;
  if (spent < slice) clock_.SleepMs(static_cast<uint32_t>(slice - spent));
}

CVelmoraHidSensor::ReplyWait CVelmoraHidSensor::AwaitReply(HidReport& reply,
                                                           platform::Millis deadline,
                                                           bool yields_to_raw) {
  for (;;) {
    if (Stopping() || (yields_to_raw && raw_waiting_.load())) return ReplyWait::kInterrupted;
    const platform::Millis now = clock_.NowMs();
    if (now >= deadline) return ReplyWait::kTimedOut;
    const uint32_t slice =
        static_cast<uint32_t>(std::min<platform::Millis>(kReplyPollMs, deadline - now));
    const uint8_t read = ReadReply(reply, slice);
    if (read == kReportOk) return ReplyWait::kGot;
    if (read == kReportNoDevice) return ReplyWait::kGone;
    RestOfSlice(now, slice);
  }
}

void CVelmoraHidSensor::RunCommand() {
  Drain();
  int count = 0;
  if (WriteReport(request_.data(), kHidReportSize, &count) != kReportOk) {
    status_ = kStatusNoReply;
    return;
  }
  // The first reply that comes is judged; none within the reply timeout, a
  // vanished device or a stop waiting to go out: no reply.
  const platform::Millis deadline = clock_.NowMs() + reply_timeout_ms_.load();
  if (AwaitReply(reply_, deadline, true) != ReplyWait::kGot) {
    status_ = kStatusNoReply;
    return;
  }
  status_ = Matches(reply_, request_.data()) ? reply_[kReplyStatus] : kStatusMismatch;
}

void CVelmoraHidSensor::RunCommandData() {
  Drain();
  int count = 0;
  if (WriteReport(request_.data(), kHidReportSize, &count) != kReportOk ||
      AwaitReply(reply_, clock_.NowMs() + reply_timeout_ms_.load(), true) != ReplyWait::kGot) {
    status_ = kStatusNoReply;
    return;
  }
  if (!Matches(reply_, request_.data())) {
    status_ = kStatusMismatch;
    return;
  }
  // A device status (e.g. "captured image ready" on a preview request)
  // comes without a block.
  if (reply_[kReplyStatus] != 0) {
    status_ = reply_[kReplyStatus];
    return;
  }
  expected_length_ = AnnouncedLength(reply_.data());
  ReceiveBlock();
  status_ = 0;
}

void CVelmoraHidSensor::ReceiveBlock() {
  platform::LockedBuffer& target = block_target_ != nullptr ? *block_target_ : receive_buffer_;
  std::lock_guard lock(target.mutex());
  const size_t capacity = static_cast<size_t>(target.capacity());
  const std::span<uint8_t> block(target.data(), capacity);
  // Packets past the buffer's end are not read: the block stops there, and
  // what the device still sends is drained by the next transaction.
  const size_t max_packets = capacity / kHidPacketPayload + 1;
  const platform::Millis started = clock_.NowMs();
  const platform::Millis deadline = block_deadline_.load();
  size_t stored = 0;
  for (size_t packets = 0; packets < max_packets && !Stopping(); ++packets) {
    // Looked at between packets, so one packet read (1 s) is the most a
    // stop or a caller whose time is up waits. The block then ends short,
    // and what the device still sends is drained by the next transaction.
    if (BlockCutShort(deadline)) break;
    data_in_[0] = kReportDataIn;
    int count = 0;
    if (ReadReport(data_in_.data(), kHidReportSize, &count, kPacketTimeoutMs) != kReportOk) break;
    const std::span<const uint8_t> packet(data_in_.data() + 1, kHidReportSize - 1);
    if (StoreDataPacket(packet, packets, block, &stored) != kPacketMore) break;
  }
  platform::DebugPrintf("", "data transfer cost (%d ms)\n",
                        static_cast<int>(clock_.NowMs() - started));
  if (stored < expected_length_.load()) expected_length_ = static_cast<uint32_t>(stored);
}

bool CVelmoraHidSensor::BlockCutShort(platform::Millis deadline) const {
  return raw_waiting_.load() || (deadline != 0 && clock_.NowMs() >= deadline);
}

void CVelmoraHidSensor::RunSendData() {
  std::lock_guard lock(send_buffer_.mutex());
  const int total = std::min(send_length_.load(), send_buffer_.capacity());
  for (int n = 0; !Stopping(); ++n) {
    data_out_.fill(0);
    data_out_[0] = kReportDataOut;
    const int remaining =
        BuildDataPacket(send_buffer_.data(), total, n, std::span<uint8_t>(data_out_).subspan(1));
    if (remaining < 0) return;
    int count = 0;
    if (WriteReport(data_out_.data(), kHidReportSize, &count) != kReportOk) return;
    if (remaining == 0) return;
  }
}

void CVelmoraHidSensor::RunDeferredSend() {
  Drain();
  int count = 0;
  if (WriteReport(request_.data(), kHidReportSize, &count) != kReportOk) {
    status_ = kStatusNoReply;
    Finish(kStateDeferredSend);
    return;
  }
  deferred_deadline_ = clock_.NowMs() + deferred_wait_ms_.load();
  last_state_ = kStateDeferredSend;
  Transition(kStateDeferredSend, kStateDeferredWait);
}

void CVelmoraHidSensor::EndDeferredWait(int status) {
  status_ = status;
  // A raw command handed over meanwhile finds the wait over.
  last_state_ = kStateIdle;
  ++finished_;
  Transition(kStateDeferredWait, kStateIdle);
}

void CVelmoraHidSensor::RunDeferredWait() {
  const platform::Millis now = clock_.NowMs();
  const platform::Millis deadline = deferred_deadline_.load();
  if (abandon_deferred_.exchange(false) || now >= deadline) {
    EndDeferredWait(kStatusNoReply);
    return;
  }
  // One look per pass, so a raw command can take the worker in between.
  const uint32_t slice =
      static_cast<uint32_t>(std::min<platform::Millis>(kReplyPollMs, deadline - now));
  HidReport reply{};
  const uint8_t read = ReadReply(reply, slice);
  if (read == kReportOk) {
    // Anything else that arrives meanwhile is not this wait's business.
    if (Matches(reply, request_.data())) {
      reply_ = reply;
      EndDeferredWait(reply[kReplyStatus]);
    }
    return;
  }
  if (read == kReportNoDevice) {
    EndDeferredWait(kStatusNoReply);
    return;
  }
  last_state_ = kStateDeferredWait;
  RestOfSlice(now, slice);
}

void CVelmoraHidSensor::RunRaw() {
  const int before = last_state_.load();
  bool deferred_pending = before == kStateDeferredSend || before == kStateDeferredWait;
  // With a deferred reply on its way, draining would throw it away.
  if (!deferred_pending) Drain();
  raw_status_ = kStatusNoReply;
  int count = 0;
  const uint8_t written = WriteReport(raw_request_.data(), kHidReportSize, &count);
  bool gone = written == kReportNoDevice;
  if (written == kReportOk) {
    const platform::Millis deadline = clock_.NowMs() + kRawReplyMs;
    for (;;) {
      HidReport reply{};
      const ReplyWait wait = AwaitReply(reply, deadline, false);
      gone = wait == ReplyWait::kGone;
      if (wait != ReplyWait::kGot) break;
      if (deferred_pending && Matches(reply, request_.data())) {
        // The awaited reply came first: hand it to its waiter.
        reply_ = reply;
        status_ = reply[kReplyStatus];
        last_state_ = kStateIdle;
        deferred_pending = false;
        ++finished_;
        continue;
      }
      if (Matches(reply, raw_request_.data())) {
        raw_reply_ = reply;
        raw_status_ = reply[kReplyStatus];
        break;
      }
      // A late answer to a request whose wait has ended is no one's now.
      if (!deferred_pending && Matches(reply, request_.data())) continue;
      if (!deferred_pending) {
        raw_reply_ = reply;
        raw_status_ = kStatusMismatch;
        break;
      }
    }
  }
  if (deferred_pending && gone) {
    // The device left: the capture it was to answer never will.
    status_ = kStatusNoReply;
    last_state_ = kStateIdle;
    deferred_pending = false;
    ++finished_;
  } else if (deferred_pending && written == kReportOk && IsPreviewStop(raw_request_)) {
    // The stop ended the capture: its answer comes now or not at all.
    deferred_deadline_ = std::min<platform::Millis>(deferred_deadline_.load(),
                                                    clock_.NowMs() + kStoppedCaptureGraceMs);
  }
  Transition(kStateRaw, deferred_pending ? kStateDeferredWait : kStateIdle);
}

}  // namespace transport::hid
