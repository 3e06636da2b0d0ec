#include "transport/frame_pair/frame_pair_transport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "transport/frame_pair/protocol.h"

namespace transport {
namespace {

constexpr int kCountThresholds[8] = {5, 4, 4, 3, 3, 3, 2, 2};
constexpr int kDetectionThresholds[8] = {200, 180, 160, 140, 120, 100, 80, 60};
constexpr int kEepromAddressLimit = 256;  // the read request carries one address byte
constexpr uint32_t kSettleMs = 90;        // the sensor takes new settings before the next frame
constexpr uint32_t kStreamPollMs = 30;
constexpr uint32_t kAutoPollMs = 10;
constexpr uint32_t kAutoIdleWaitMs = 50;  // auto capture with no finger on the sensor

}  // namespace

FramePairTransport::FramePairTransport(WindowHandle owner,
                                       std::shared_ptr<platform::usb::DeviceManager> manager,
                                       platform::Clock& clock, FramePairRingLayout layout,
                                       FramePairSensor sensor)
    : CDkUSmartUSB(owner, 1, std::move(manager)),
      clock_(clock),
      sensor_(std::move(sensor)),
      detector_(sensor_.frame),
      layout_(layout),
      ring_(static_cast<uint8_t*>(std::calloc(kRingSlots, layout.slot_bytes))) {
  // The three settings pairs after the exposures are the same on both sensors.
  settings_.third = {1024, 32};
  settings_.fourth = {1024, 8};
  settings_.fifth = {1023, 0};
  // Without its ring the transport cannot work at all; like a failed new.
  if (!ring_) throw std::bad_alloc();
}

FramePairTransport::~FramePairTransport() { StopCaptureThread(10); }

int FramePairTransport::CountThreshold() const { return kCountThresholds[sensitivity_]; }
int FramePairTransport::DetectionThreshold() const { return kDetectionThresholds[sensitivity_]; }

bool FramePairTransport::RequestsHeld() const {
  // A capture that is to end still sends what belongs to the exchange it
  // was in (a frame's acknowledgement above all); only to a link that
  // answered its last request late, or failed it, would each of those cost
  // one more wait.
  if (!control_late()) return false;
  const StopCheck* single = single_stop_.load(std::memory_order_acquire);
  if (single != nullptr && *single &&
      single_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id() && (*single)())
    return true;
  return winding_down_.load(std::memory_order_acquire);
}

int FramePairTransport::ControlRead(uint8_t request, uint8_t* buffer, int length) {
  if (RequestsHeld()) return 0;
  const platform::Millis start = clock_.NowMs();
  const int result = CDkUSmartUSB::ControlRead(request, buffer, length);
  NoteAnswer(result, clock_.NowMs() - start);
  return result;
}

int FramePairTransport::ControlWrite(uint8_t request, const uint8_t* data, int length) {
  if (RequestsHeld()) return 0;
  const platform::Millis start = clock_.NowMs();
  const int result = CDkUSmartUSB::ControlWrite(request, data, length);
  NoteAnswer(result, clock_.NowMs() - start);
  return result;
}

void FramePairTransport::NoteAnswer(int result, platform::Millis took) {
  control_failed_.store(result == 0, std::memory_order_release);
  control_late_.store(result == 0 || took >= frame_pair::kLateAnswerMs, std::memory_order_release);
}

int FramePairTransport::Send(const frame_pair::RequestSpec& request, const uint8_t* data,
                             int length) {
  return ControlWrite(request.code, data, length);
}

int FramePairTransport::Receive(const frame_pair::RequestSpec& request, uint8_t* buffer,
                                int length) {
  return ControlRead(request.code, buffer, length);
}

int FramePairTransport::WriteByte(const frame_pair::RequestSpec& request, uint8_t value) {
  return Send(request, &value, 1);
}

int FramePairTransport::ReadHeader(const frame_pair::RequestSpec& request, Header& header) {
  return Receive(request, header.data(), frame_pair::kHeaderBytes);
}

int FramePairTransport::Acknowledge(const Header& header) {
  return WriteByte(frame_pair::request::kFrameDone, header[0]);
}

uint16_t FramePairTransport::ToExposure(int value) {
  return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF));
}

int FramePairTransport::SetSensorFlags(int f0, int f1, int f2, int f3, int f4) {
  return WriteByte(frame_pair::request::kSensorFlags,
                   frame_pair::EncodeSensorFlags({f0 != 0, f1 != 0, f2 != 0, f3 != 0, f4 != 0}));
}

int FramePairTransport::SetWindowOrigin(int x, int y) {
  const auto payload = frame_pair::EncodeWindowOrigin(x, y);
  return Send(frame_pair::request::kWindowOrigin, payload.data(), static_cast<int>(payload.size()));
}

int FramePairTransport::ReadDeviceInfo(uint8_t info[2]) {
  return Receive(frame_pair::request::kReadInfo, info, 2);
}

int FramePairTransport::WriteDeviceInfo(const uint8_t info[2]) {
  // The result is the write's own: the guard requests only frame it.
  (void)WriteByte(frame_pair::request::kGuard, 1);
  const int result = Send(frame_pair::request::kWriteInfo, info, 2);
  // The result is the write's own: the guard requests only frame it.
  (void)WriteByte(frame_pair::request::kGuard, 0);
  return result;
}

int FramePairTransport::ReadUsbSpeed() {
  uint8_t speed = 0;
  const int result = Receive(frame_pair::request::kUsbSpeed, &speed, 1);
  high_speed_ = result != 0 && speed != 0 ? 1 : 0;
  return result;
}

int FramePairTransport::ReadEeprom(int address, uint8_t* buffer, int length) {
  if (buffer == nullptr || address < 0 || length <= 0 || length > kEepromPageBytes ||
      address + length > kEepromAddressLimit)
    return 0;
  const auto record =
      frame_pair::EncodeEepromRecord(static_cast<uint16_t>(address), static_cast<uint8_t>(length));
  if (!Send(frame_pair::request::kEepromSetUp, record.data(), static_cast<int>(record.size())))
    return 0;
  return Receive(frame_pair::request::kEepromData, buffer, length);
}

int FramePairTransport::ReadIdBlock(uint8_t block[kIdBlockBytes]) {
  return Receive(frame_pair::request::kReadIdBlock, block, kIdBlockBytes);
}

int FramePairTransport::WriteIdBlock(const uint8_t block[kIdBlockBytes]) {
  // The result is the write's own: the guard requests only frame it.
  (void)WriteByte(frame_pair::request::kGuard, 1);
  const int result = Send(frame_pair::request::kWriteIdBlock, block, kIdBlockBytes);
  // The result is the write's own: the guard requests only frame it.
  (void)WriteByte(frame_pair::request::kGuard, 0);
  return result;
}

int FramePairTransport::StartCaptureThread(std::function<void()> body, const char* name) {
  if (run_.load(std::memory_order_acquire) != 0) return 0;
  // A thread that ended by itself (failure, finger in stop mode) still
  // holds its handle until joined here.
  thread_.Join();
  latest_.store(-1, std::memory_order_release);
  handed_out_.store(-10);
  wrapped_.store(0, std::memory_order_release);
  run_.store(1, std::memory_order_release);
  thread_active_.store(true, std::memory_order_release);
  const bool started = thread_.Start(
      [this, body = std::move(body)](std::stop_token) {
        body();
        run_.store(0, std::memory_order_release);
        thread_active_.store(false, std::memory_order_release);
      },
      name);
  if (!started) {
    run_.store(0);
    thread_active_.store(false);
    return 0;
  }
  return 1;
}

int FramePairTransport::StopStreamThread() {
  StopCaptureThread(kStreamPollMs);
  return 1;
}

int FramePairTransport::StopAutoCaptureThread() {
  StopCaptureThread(kAutoPollMs);
  return 1;
}

void FramePairTransport::StopCaptureThread(uint32_t poll_ms) {
  winding_down_.store(true, std::memory_order_release);
  run_.store(0, std::memory_order_release);
  if (thread_.Joinable()) {
    while (thread_active_.load(std::memory_order_acquire)) clock_.SleepMs(poll_ms);
    thread_.Join();
  }
  winding_down_.store(false, std::memory_order_release);
}

int FramePairTransport::NextIndex() const {
  return (latest_.load(std::memory_order_relaxed) + 1) % kRingSlots;
}

void FramePairTransport::Advance() {
  const int latest = latest_.load(std::memory_order_relaxed);
  if (latest == kRingSlots - 1) wrapped_.store(1, std::memory_order_release);
  latest_.store((latest + 1) % kRingSlots, std::memory_order_release);
}

int FramePairTransport::HandOutLatest(const std::function<void(const uint8_t* slot)>& copy) {
  const int latest = latest_.load(std::memory_order_acquire);
  if (latest < 0 || latest == handed_out_.load()) return 0;
  copy(Slot(latest));
  handed_out_.store(latest, std::memory_order_release);
  return 1;
}

// --- Single capture and pass stages ------------------------------------------

FramePairTransport::PassState FramePairTransport::FirstPass() const {
  PassState s;
  s.previous_exposure = settings_.reference.value;
  return s;
}

uint8_t* FramePairTransport::BeginPass() {
  uint8_t* slot = WritableSlot();
  slot[layout_.flag_offset] = 0;
  return slot;
}

int FramePairTransport::CaptureSingle(uint8_t* frame, int* finger, bool at_start,
                                      const StopCheck& stop) {
  if (frame == nullptr) return 0;
  // On a late or failing link every request of the capture is held once the
  // stop came (RequestsHeld), those of the mode switch and the cropped
  // mode's registers too.
  single_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  single_stop_.store(&stop, std::memory_order_release);
  struct Release {
    std::atomic<const StopCheck*>& held;
    ~Release() { held.store(nullptr, std::memory_order_release); }
  } release{single_stop_};
  const auto stopped = [&] { return stop && stop(); };
  // Within an exchange (a header, its frame and the acknowledgement) a stop
  // ends the capture only on a link that answered late or failed.
  const auto held = [&] { return stopped() && control_late(); };
  if (stopped()) return 0;
  PrepareSingleCapture();
  // A frame taken with whatever the sensor held before is not this capture's.
  if (stopped() || !SendSettings() || stopped()) return 0;
  Sleep(kSettleMs);
  if (stopped()) return 0;
  std::array<uint8_t, frame_pair::kHeaderBytes> header{};
  if (!ReadHeader(frame_pair::request::kHeaderN, header) || held()) return 0;
  if (!ReadSensorFrame(frame)) {
    // The cropped mode's exchange is a new one: not begun once the capture is to end.
    if (stopped()) return 0;
    EnterCroppedMode();
    if (!ReadHeader(frame_pair::request::kHeaderN, header) || held() || !ReadSensorFrame(frame))
      return 0;
  }
  // The frame is in; a lost frame-done shows at the next header read (after
  // a stop on a late or failing link it is held).
  (void)Acknowledge(header);
  const int t = DetectionThreshold();
  const bool found =
      at_start ? frame_pair::DetectFingerAtStart(detector_, sensor_.bands, frame, frame, t)
               : frame_pair::DetectFinger(detector_, sensor_.bands, frame, frame, t);
  if (finger) *finger = found ? 1 : 0;
  return 1;
}

// Between pairs: once a finger is confirmed, steer the working exposure by
// the dark pixels of the new A frame and the last pair; before that,
// alternate short and long so the detector sees either kind of finger.
void FramePairTransport::ExposureStep(uint8_t* slot, PassState& s) {
  const int latest = latest_.load(std::memory_order_relaxed);
  const int r = settings_.reference.value;
  const int w = settings_.working.value;
  if (s.k > CountThreshold()) {
    if (latest >= 1 || wrapped_.load(std::memory_order_relaxed)) {
      const uint8_t* prev = Slot(latest);
      const auto result = frame_pair::ComputeExposure(
          sensor_.exposure, slot + layout_.a_offset, prev + layout_.n_offset,
          prev + layout_.a_offset, sensor_.frame.stride, sensor_.frame.rows, r, w,
          s.previous_exposure, s.k, CountThreshold() + 1);
      s.previous_exposure = w;
      settings_.working.value = ToExposure(result.working);
      s.high = result.high ? 1 : 0;
    }
    return;
  }
  s.previous_exposure = w;
  settings_.working.value =
      ToExposure(frame_pair::AlternatingExposure(sensor_.exposure, r, latest));
}

void FramePairTransport::DetectionStep(uint8_t* slot, PassState& s, Judging judging,
                                       bool reset_all) {
  const int latest = latest_.load(std::memory_order_relaxed);
  bool positive;
  if (latest >= 2 || wrapped_.load(std::memory_order_relaxed)) {
    const int t = DetectionThreshold();
    const uint8_t* n = slot + layout_.n_offset;
    const uint8_t* a = slot + layout_.a_offset;
    positive = frame_pair::DetectFingerInStream(detector_, sensor_.bands, n, n, t) &&
               frame_pair::DetectFingerInStream(detector_, sensor_.bands, a, a, t);
    // A sensor that stopped delivering new frames repeats its last image:
    // no detection whose N frame (at the reference exposure, whatever the
    // working one does) is the last pair's again byte for byte is believed.
    // A live sensor's noise changes every frame, so this never drops a
    // resting finger, and a frozen sensor's stream stops flagging at once.
    // The automatic capture judges alike: its captured mark on a frozen
    // sensor's readout would hand out the print read last (a finger taken
    // before, made anew with the capture's background) as a new finger.
    // Since the ring starts empty with each thread, the first pair a thread
    // may believe has one of its own before it to differ from.
    if (positive && RepeatsLastPair(n)) positive = false;
    if (judging == Judging::kStream) {
      // The stream's own older check: a young detection on the frame mean
      // of two pairs earlier. It is the stream's only: integer means of a
      // live finger two pairs apart often agree, and the automatic capture
      // would lose pairs to it on a live sensor.
      const int mean = detector_.frame_mean();
      if (positive && s.k < 3 && mean == recent_means_[1]) positive = false;
      recent_means_[1] = recent_means_[0];
      recent_means_[0] = mean;
    }
  } else {
    positive = s.seen;
  }
  if (positive) {
    ++s.k;
    s.seen = true;
  } else {
    s.k = 0;
    if (reset_all) {
      s.high = 0;
      s.seen = false;
    }
  }
}

bool FramePairTransport::RepeatsLastPair(const uint8_t* n) {
  const int latest = latest_.load(std::memory_order_relaxed);
  if (latest < 0) return false;
  const size_t bytes = static_cast<size_t>(sensor_.frame.stride) * sensor_.frame.rows;
  return std::memcmp(n, Slot(latest) + layout_.n_offset, bytes) == 0;
}

bool FramePairTransport::CountFailedAFrame(PassState& s) {
  if (++s.failures > 5) return false;
  if (s.failures > 3) EnterCroppedMode();
  return true;
}

bool FramePairTransport::ConfirmAutoCapture(uint8_t* slot, PassState& s) {
  if (!Confirmed(s)) return false;
  slot[layout_.flag_offset] = 1;
  // A capture thread has no caller to tell: a failing link shows at the pass's next read.
  (void)SetSensorFlags(0, 0, 0, 0, 0);
  s.capturing = false;
  s.k = 0;
  s.seen = false;
  return true;
}

FramePairTransport::PassStage FramePairTransport::StartCapturing(PassState& s) {
  // A capture thread has no caller to tell: a failing link shows at the pass's next read.
  (void)SetSensorFlags(0, 0, 1, 0, 0);
  s.capturing = true;
  return PassStage::kReadA;
}

FramePairTransport::PassStage FramePairTransport::StopCapturing(PassState& s) {
  // A capture thread has no caller to tell: a failing link shows at the pass's next read.
  (void)SetSensorFlags(0, 0, 0, 0, 0);
  s.capturing = false;
  s.k = 0;
  s.seen = false;
  return IdlePass();
}

FramePairTransport::PassStage FramePairTransport::IdlePass() {
  Sleep(kAutoIdleWaitMs);
  return PassStage::kBegin;
}

FramePairTransport::PassStage FramePairTransport::AutoJudge(PassState& s) {
  DetectionStep(s.slot, s, Judging::kAutomaticCapture, /*reset_all=*/true);
  // The confirmation is marked in the slot; the pass goes on either way.
  (void)ConfirmAutoCapture(s.slot, s);
  Advance();
  s.failures = 0;
  return PassStage::kBegin;
}

}  // namespace transport
