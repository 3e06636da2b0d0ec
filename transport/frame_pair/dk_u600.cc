#include "transport/frame_pair/dk_u600.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dump_image_hook.h"
#include "transport/frame_pair/exposure.h"
#include "transport/scanner_ids.h"

namespace transport {
namespace {

namespace request = frame_pair::request;

constexpr uint32_t kModeSwitchMs = 200;
constexpr uint32_t kU600ClosePollMs = 10;
// Status values are readings of the sensor's finger channels, a few hundred
// units; one beyond 12 bits is no reading of this device.
constexpr int kMaxStatusValue = 4095;
// Image detections the status may make a stream forget before the stream
// stops believing it. A finger that comes down shows in the status within a
// few pairs (the detector's median lags by two reads); a status detector
// that learnt its baseline while the finger already rested (a stream that
// started on it, or a detector that started over after nonsense answers)
// takes that finger for the empty sensor and would forget it in every pass
// for as long as it rests.
constexpr int kMostForgottenDetections = 10;

// Process-wide, as the dump files of all type-5 scanners share one sequence.
std::atomic<int> g_u600_dump_counter{0};

// The two values of a header answer as the ring record keeps them.
void StoreValues(uint8_t* to, std::span<const uint8_t, frame_pair::kHeaderBytes> header) {
  const auto bytes = frame_pair::HeaderRecordBytes(header);
  std::copy(bytes.begin(), bytes.end(), to);
}

FramePairSensor U600Sensor() {
  return {{CDkU600::kWidth, CDkU600::kHeight},
          frame_pair::FingerBands::Type5(),
          frame_pair::ExposureModel::kType5};
}

}  // namespace

CDkU600::CDkU600(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                 platform::Clock& clock)
    : FramePairTransport(owner, std::move(manager), clock,
                         {kRecordBytes, 0, kFrameBytes, kFlagOffset}, U600Sensor()),
      read_buffer_(kCroppedBytes) {
  multi_pair_ = {420, 0};
  settings_.reference = {600, 0};
  settings_.working = {160, 0};
  for (auto& frame : multi_frames_) frame.resize(kFrameBytes);
}

CDkU600::~CDkU600() {
  // A destructor has no one to tell.
  (void)Close();
}

void CDkU600::ResetDumpCounter() { g_u600_dump_counter.store(0); }

int CDkU600::Open(int index) {
  if (!CDkUSmartUSB::Open(index, kProductType5)) return 0;
  // A failed speed read leaves the full-speed flag; the open stands on the back end's.
  (void)ReadUsbSpeed();
  std::array<uint8_t, frame_pair::kStatusBytes> status{};
  if (ReadStatus(status.data(), frame_pair::kStatusBytes)) {
    const frame_pair::DeviceStatus decoded = frame_pair::DecodeStatus(status);
    window_x_ = decoded.window_x;
    window_y_ = decoded.window_y;
  }
  return 1;
}

int CDkU600::Close() {
  StopCaptureThread(kU600ClosePollMs);
  c4_mark_ = 0;
  // Closing answers 1: a back end that fails to close is gone either way.
  (void)CDkUSmartUSB::Close();
  return 1;
}

int CDkU600::ReadStatus(uint8_t* status, int length) {
  return Receive(length == frame_pair::kLongStatusBytes ? request::kLongStatus : request::kStatus,
                 status, length);
}

int CDkU600::ReadFrame(uint8_t* frame) {
  if (!cropped()) return BulkRead1(frame, kFrameBytes, kFrameTimeoutMs);
  const int result = BulkRead1(read_buffer_.data(), kCroppedBytes, kFrameTimeoutMs);
  if (!result) return result;
  std::memset(frame, kCroppedBorder, kFrameBytes);
  for (int y = 0; y < kCroppedHeight; ++y)
    std::memcpy(frame + (y + kCroppedTop) * kWidth + kCroppedLeft,
                &read_buffer_[static_cast<size_t>(y) * kCroppedWidth], kCroppedWidth);
  return result;
}

int CDkU600::ApplySensorSettings(const frame_pair::SensorSettings& settings) {
  const auto payload = frame_pair::EncodeSensorSettings(settings, scale_);
  return Send(request::kSettings, payload.data(), frame_pair::kSettingsBytes);
}

int CDkU600::WriteRegister(uint8_t reg, uint8_t value) {
  const auto payload = frame_pair::EncodeRegisterWrite(reg, value);
  return Send(request::kWriteRegister, payload.data(), static_cast<int>(payload.size()));
}

int CDkU600::SetCroppedWindow() {
  const int x0 = window_x_, y0 = window_y_;
  const int left = x0 + kCroppedLeft, top = y0 + kCroppedTop;
  const int right = left + kCroppedWidth - 1, bottom = top + kCroppedHeight - 1;
  const auto high = [](int value) { return static_cast<uint8_t>(value >> 8); };
  const auto low = [](int value) { return static_cast<uint8_t>(value); };
  const std::pair<uint8_t, uint8_t> writes[] = {
      {3, 0},           {22, high(left)},   {23, low(left)},
      {24, high(top)},  {25, low(top)},     {26, high(right)},
      {27, low(right)}, {28, high(bottom)}, {29, low(bottom)},
      {4, 8},           {5, 253},
  };
  // A refused register leaves the device's window unknown: the transport
  // stays with whole frames at the full exposure rather than read a window
  // the device may not send.
  for (const auto& [reg, value] : writes) {
    if (WriteRegister(reg, value) <= 0) return 0;
  }
  scale_ = kCroppedScale;
  cropped_.store(1, std::memory_order_release);
  return 1;
}

void CDkU600::PrepareSingleCapture() {
  if (auto_mode_) SetModeCC(0);
}

int CDkU600::CaptureFrame(uint8_t* frame, int* finger) {
  return CaptureSingle(frame, finger, /*at_start=*/false);
}

int CDkU600::CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck& stop) {
  return CaptureSingle(frame, finger, /*at_start=*/true, stop);
}

int CDkU600::CaptureMultiExposure() {
  const int result = TakeMultiExposureSet();
  multi_result_.store(result, std::memory_order_release);
  return result;
}

int CDkU600::TakeMultiExposureSet() {
  if (auto_mode_) SetModeCC(0);
  frame_pair::SensorSettings settings = settings_;
  settings.reference = multi_pair_;
  settings.working = multi_pair_;
  // A refused request leaves the sensor's previous exposures; the set is taken with them.
  (void)ApplySensorSettings(settings);
  for (int n = 0; n < 4; ++n) {
    const frame_pair::MultiExposureRequests& requests = frame_pair::kMultiExposureRequests[n];
    Header header{};
    if (!ReadHeader(requests.header, header)) return 0;
    const frame_pair::FrameHeader values = frame_pair::DecodeFrameHeader(header);
    multi_values_[2 * n] = values.first;
    multi_values_[2 * n + 1] = values.second;
    if (!ReadFrame(multi_frames_[n].data())) {
      // The set has failed already: the acknowledgements only release the device.
      (void)Acknowledge(header);
      (void)WriteByte(requests.ack, header[0]);
      return 0;
    }
    // The frame is in; a lost acknowledgement shows at the next header read.
    (void)WriteByte(requests.ack, header[0]);
  }
  return 1;
}

int CDkU600::GetMultiFrameSet(uint8_t* const frames[4], int values[8]) {
  if (multi_result_.load(std::memory_order_acquire) == 0) return 0;
  for (int n = 0; n < 4; ++n)
    if (frames && frames[n]) std::memcpy(frames[n], multi_frames_[n].data(), kFrameBytes);
  if (values) std::copy(multi_values_.begin(), multi_values_.end(), values);
  return 1;
}

int CDkU600::GetLatestFrame(uint8_t* record) {
  if (record == nullptr) return 0;
  return HandOutLatest([&](const uint8_t* slot) { std::memcpy(record, slot, kRecordBytes); });
}

int CDkU600::StartStreamThread() {
  return StartCaptureThread([this] { StreamThread(); }, "type5-stream");
}

int CDkU600::StartAutoCaptureThread() {
  return StartCaptureThread([this] { AutoCaptureThread(); }, "type5-auto");
}

int CDkU600::SetModeCC(int on) {
  if (on) {
    // The switch is not confirmed: a caller reads the state back with GetModeCC.
    (void)WriteByte(request::kModeCC, 1);
    return 1;
  }
  std::array<uint8_t, frame_pair::kStatusBytes> status{};
  if (ReadStatus(status.data(), frame_pair::kStatusBytes) &&
      frame_pair::DecodeStatus(status).mode_on) {
    // The switch is not confirmed: a caller reads the state back with GetModeCC.
    (void)WriteByte(request::kModeCC, 0);
    Sleep(kModeSwitchMs);
  }
  return 1;
}

int CDkU600::GetModeCC() {
  std::array<uint8_t, frame_pair::kStatusBytes> status{};
  if (!ReadStatus(status.data(), frame_pair::kStatusBytes)) return 0;
  return frame_pair::DecodeStatus(status).mode_on ? 1 : 0;
}

int CDkU600::IsAutoCaptureSupported() {
  std::array<uint8_t, frame_pair::kLongStatusBytes> status{};
  const auto decoded = [&] {
    return frame_pair::DecodeStatus(std::span<const uint8_t, frame_pair::kStatusBytes>(
        status.data(), frame_pair::kStatusBytes));
  };
  if (!ReadStatus(status.data(), frame_pair::kLongStatusBytes)) return 0;
  if (auto_mode_) {
    if (decoded().mode_on) {
      // The status read after the switch is what the answer rests on; the switches only
      // bracket it.
      (void)WriteByte(request::kModeCC, 0);
      Sleep(kModeSwitchMs);
      if (!ReadStatus(status.data(), frame_pair::kLongStatusBytes)) return 0;
      (void)WriteByte(request::kModeCC, 1);
      Sleep(kModeSwitchMs);
    } else if (!ReadStatus(status.data(), frame_pair::kLongStatusBytes)) {
      return 0;
    }
  }
  return decoded().auto_capture_supported ? 1 : 0;
}

int CDkU600::StartC4() {
  if (c4_mark_) return 1;
  const int result = WriteByte(request::kC4, 0);
  if (result) c4_mark_ = 1;
  return result;
}

int CDkU600::StopC4() {
  c4_mark_ = 0;
  return WriteByte(request::kC4, 1);
}

int CDkU600::ReadCA(int* a, int* b) {
  Header answer{};
  if (!ReadHeader(request::kReadCA, answer)) return 0;
  const frame_pair::FrameHeader values = frame_pair::DecodeFrameHeader(answer);
  if (a) *a = values.first;
  if (b) *b = values.second;
  return 1;
}

// --- Capture threads -------------------------------------------------------

// The baseline of the status detector only ever falls, towards the empty
// sensor's level: a baseline taught by nonsense answers sits above every true
// reading, and a finger would never read as a rise again until the sensor
// had been empty for a long while. An answer that is no reading teaches
// nothing and clears what the detector learnt, since nonsense that happened
// to look like readings may have slipped in before it.
int CDkU600::FeedStatus(const Header& status) {
  const frame_pair::FrameHeader values = frame_pair::DecodeFrameHeader(status);
  const int first = values.first, second = values.second;
  if (first > kMaxStatusValue || second > kMaxStatusValue) {
    ResetStatus();
    return 0;
  }
  const int g = status_.Feed(first, second);
  if (g == 1) status_forgotten_ = 0;
  return g;
}

void CDkU600::ResetStatus() {
  status_.Reset();
  status_forgotten_ = 0;
}

void CDkU600::StreamThread() {
  if (auto_mode_) SetModeCC(0);
  PassState s = FirstPass();
  RunPasses(s, [this](PassStage stage, PassState& pass) { return StreamStage(stage, pass); });
  // The mode goes back on before the run flag drops: whoever waits for the
  // flag may talk to the device at once.
  if (auto_mode_) SetModeCC(1);
  run_.store(0, std::memory_order_release);
}

FramePairTransport::PassStage CDkU600::StreamStage(PassStage stage, PassState& s) {
  switch (stage) {
    case PassStage::kBegin:
      s.slot = BeginPass();
      // A capture thread has no caller to tell: a failing link shows at the pass's next read.
      (void)SetSensorFlags(0, s.high, 1, 0, 0);
      return PassStage::kReadA;
    case PassStage::kReadA:
      return StreamReadA(s);
    case PassStage::kSteer:
      return StreamSteer(s);
    case PassStage::kReadN:
      if (!ReadHeader(request::kHeaderN, s.header)) return PassStage::kEnd;
      StoreValues(s.slot + kHeaderOffset, s.header);
      s.n_ok = ReadFrame(s.slot);
      // The frame is in; a lost frame-done shows at the next header read.
      (void)Acknowledge(s.header);
      return PassStage::kJudge;
    case PassStage::kJudge:
      return StreamJudge(s);
    case PassStage::kWatch:
    case PassStage::kEnd:
      break;
  }
  return PassStage::kEnd;
}

// The status before the A frame feeds the status detector: two empty
// readings in a row forget a finger seen so far, until the status has made
// the stream forget more detections than a finger coming down explains.
FramePairTransport::PassStage CDkU600::StreamReadA(PassState& s) {
  if (!ReadHeader(request::kStatusA, s.status)) return PassStage::kEnd;
  StoreValues(s.slot + kStatusOffset, s.status);
  const int g = FeedStatus(s.status);
  if (g == 0 && s.previous_status == 0 && status_forgotten_ < kMostForgottenDetections) {
    if (s.seen) ++status_forgotten_;
    s.k = 0;
    s.seen = false;
  }
  s.previous_status = g;
  s.a_ok = ReadFrame(s.slot + ring_layout().a_offset);
  // The frame is in; a lost frame-done shows at the next header read.
  (void)Acknowledge(s.status);
  return PassStage::kSteer;
}

FramePairTransport::PassStage CDkU600::StreamSteer(PassState& s) {
  if (!s.a_ok) {
    // The failed frame is counted either way; a pipe still halted fails the next read.
    (void)ResetPipe1();
    return CountFailedAFrame(s) ? PassStage::kBegin : PassStage::kEnd;
  }
  platform::DumpImage(s.slot + ring_layout().a_offset, kWidth, kHeight, "ei_a_%05d_%d.ebm",
                      ++g_u600_dump_counter, settings_.working.value);
  ExposureStep(s.slot, s);
  if (!ApplySensorSettings(settings_)) return PassStage::kEnd;
  // A capture thread has no caller to tell: a failing link shows at the pass's next read.
  (void)SetSensorFlags(0, 0, 1, 0, 0);
  return PassStage::kReadN;
}

FramePairTransport::PassStage CDkU600::StreamJudge(PassState& s) {
  if (!s.n_ok) {
    s.failures = 1;
    // The failed frame is counted either way; a pipe still halted fails the next read.
    (void)ResetPipe1();
    return PassStage::kBegin;
  }
  platform::DumpImage(s.slot, kWidth, kHeight, "ei_n_%05d.ebm", ++g_u600_dump_counter);
  DetectionStep(s.slot, s, Judging::kStream, /*reset_all=*/true);
  if (Confirmed(s)) {
    s.slot[kFlagOffset] = 1;
    const int mode = stop_mode_.load();
    if (mode == 1) {
      // A capture thread has no caller to tell: a failing link shows at the pass's next read.
      (void)SetSensorFlags(0, 0, 0, 0, 0);
      Advance();
      return PassStage::kEnd;
    }
    if (mode == 3) {
      Advance();
      // The set's result is stored for GetMultiFrameSet.
      (void)CaptureMultiExposure();
      return PassStage::kEnd;
    }
  }
  Advance();
  s.failures = 0;
  return PassStage::kBegin;
}

void CDkU600::AutoCaptureThread() {
  if (auto_mode_) SetModeCC(0);
  ResetStatus();
  PassState s = FirstPass();
  RunPasses(s, [this](PassStage stage, PassState& pass) { return AutoStage(stage, pass); });
  // The mode goes back on before the run flag drops: whoever waits for the
  // flag may talk to the device at once.
  if (auto_mode_) SetModeCC(1);
  run_.store(0, std::memory_order_release);
}

FramePairTransport::PassStage CDkU600::AutoStage(PassStage stage, PassState& s) {
  switch (stage) {
    case PassStage::kBegin:
      s.slot = BeginPass();
      // A capture thread has no caller to tell: a failing link shows at the pass's next read.
      if (s.capturing) (void)SetSensorFlags(0, s.high, 1, 0, 0);
      return PassStage::kWatch;
    case PassStage::kWatch:
      return AutoWatch(s);
    case PassStage::kReadA:
      return AutoReadA(s);
    case PassStage::kSteer:
      ExposureStep(s.slot, s);
      if (!ApplySensorSettings(settings_)) return PassStage::kEnd;
      if (!ReadHeader(request::kHeaderN, s.header)) return PassStage::kEnd;
      StoreValues(s.slot + kHeaderOffset, s.header);
      if (!ReadFrame(s.slot)) {
        s.failures = 1;
        return PassStage::kBegin;
      }
      // The frame is in; a lost frame-done shows at the next header read.
      (void)Acknowledge(s.header);
      return PassStage::kJudge;
    case PassStage::kJudge:
      return AutoJudge(s);
    case PassStage::kReadN:
    case PassStage::kEnd:
      break;
  }
  return PassStage::kEnd;
}

// The status values decide: a rise starts capturing (a stop asked just then
// is honoured before the A frame), two empty readings stop it, and a pass
// that is not capturing only waits.
FramePairTransport::PassStage CDkU600::AutoWatch(PassState& s) {
  if (!ReadHeader(request::kStatusA, s.status)) return PassStage::kEnd;
  StoreValues(s.slot + kStatusOffset, s.status);
  const int g = FeedStatus(s.status);
  const int previous = s.previous_status;
  s.previous_status = g;
  if (g == 1 && previous == 0) return StartCapturing(s);
  if (g == 0 && previous == 0) return StopCapturing(s);
  if (!s.capturing) return IdlePass();
  // Capturing goes on: the A frame follows its status at once.
  return AutoReadA(s);
}

FramePairTransport::PassStage CDkU600::AutoReadA(PassState& s) {
  if (!ReadFrame(s.slot + ring_layout().a_offset))
    return CountFailedAFrame(s) ? PassStage::kBegin : PassStage::kEnd;
  // The frame is in; a lost frame-done shows at the next header read.
  (void)Acknowledge(s.status);
  return PassStage::kSteer;
}

}  // namespace transport
