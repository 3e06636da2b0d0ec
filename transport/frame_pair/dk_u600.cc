#include "transport/frame_pair/dk_u600.h"

#include <algorithm>
#include <cstring>

#include "platform/dump_image_hook.h"
#include "transport/frame_pair/exposure.h"
#include "transport/scanner_ids.h"

namespace transport {
namespace {

constexpr int kU600HeaderBytes = 6;
constexpr int kStatusBytes = 24;
constexpr int kLongStatusBytes = 64;
constexpr uint32_t kModeSwitchMs = 200;
constexpr uint32_t kU600IdleWaitMs = 50;  // auto capture with no finger on the sensor
constexpr uint32_t kU600ClosePollMs = 10;
constexpr uint8_t kU600Ack = 0xEF;
constexpr uint8_t kModeOffBit = 0x80;
// Status values are readings of the sensor's finger channels, a few hundred
// units; one beyond 12 bits is no reading of this device.
constexpr int kMaxStatusValue = 4095;

// Process-wide, as the dump files of all type-5 scanners share one sequence.
std::atomic<int> g_u600_dump_counter{0};

// Bytes 3, 2, 5, 4 of a header: its two little-endian values big-endian.
void StoreValues(uint8_t* to, const uint8_t* header) {
  to[0] = header[3];
  to[1] = header[2];
  to[2] = header[5];
  to[3] = header[4];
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

CDkU600::~CDkU600() { Close(); }

void CDkU600::ResetDumpCounter() { g_u600_dump_counter.store(0); }

int CDkU600::Open(int index) {
  if (!CDkUSmartUSB::Open(index, kProductType5)) return 0;
  ReadUsbSpeed();
  uint8_t status[kStatusBytes] = {};
  if (ReadStatus(status, kStatusBytes)) {
    window_x_ = (status[5] << 8) | status[6];
    window_y_ = (status[7] << 8) | status[8];
  }
  return 1;
}

int CDkU600::Close() {
  StopCaptureThread(kU600ClosePollMs);
  c4_mark_ = 0;
  CDkUSmartUSB::Close();
  return 1;
}

int CDkU600::ReadStatus(uint8_t* status, int length) { return ControlRead(0xC5, status, length); }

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
  const auto payload = settings.Encode(scale_);
  return ControlWrite(0xC0, payload.data(), frame_pair::kSensorSettingsBytes);
}

int CDkU600::WriteRegister(uint8_t reg, uint8_t value) {
  const uint8_t data[2] = {reg, value};
  return ControlWrite(0xD1, data, 2);
}

int CDkU600::SetCroppedWindow() {
  const int x0 = window_x_, y0 = window_y_;
  const auto write16 = [this](uint8_t reg, int value) {
    WriteRegister(reg, static_cast<uint8_t>(value >> 8));
    WriteRegister(static_cast<uint8_t>(reg + 1), static_cast<uint8_t>(value));
  };
  WriteRegister(3, 0);
  write16(22, x0 + kCroppedLeft);
  write16(24, y0 + kCroppedTop);
  write16(26, x0 + kCroppedLeft + kCroppedWidth - 1);
  write16(28, y0 + kCroppedTop + kCroppedHeight - 1);
  WriteRegister(4, 8);
  WriteRegister(5, 253);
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

int CDkU600::CaptureFrameForStream(uint8_t* frame, int* finger) {
  return CaptureSingle(frame, finger, /*at_start=*/true);
}

int CDkU600::CaptureMultiExposure() {
  const int result = TakeMultiExposureSet();
  multi_result_.store(result, std::memory_order_release);
  return result;
}

int CDkU600::TakeMultiExposureSet() {
  static constexpr uint8_t kRequests[4][2] = {
      {0xE3, 0xE4}, {0xE8, 0xE9}, {0xEA, 0xEB}, {0xEC, 0xEE}};
  if (auto_mode_) SetModeCC(0);
  frame_pair::SensorSettings settings = settings_;
  settings.reference = multi_pair_;
  settings.working = multi_pair_;
  ApplySensorSettings(settings);
  for (int n = 0; n < 4; ++n) {
    uint8_t header[kU600HeaderBytes] = {};
    if (!ControlRead(kRequests[n][0], header, kU600HeaderBytes)) return 0;
    multi_values_[2 * n] = HeaderValue(header, 2);
    multi_values_[2 * n + 1] = HeaderValue(header, 4);
    if (!ReadFrame(multi_frames_[n].data())) {
      WriteByte(kU600Ack, header[0]);
      WriteByte(kRequests[n][1], header[0]);
      return 0;
    }
    WriteByte(kRequests[n][1], header[0]);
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
    WriteByte(0xCC, 1);
    return 1;
  }
  uint8_t status[kStatusBytes] = {};
  if (ReadStatus(status, kStatusBytes) && (status[0] & kModeOffBit) == 0) {
    WriteByte(0xCC, 0);
    Sleep(kModeSwitchMs);
  }
  return 1;
}

int CDkU600::GetModeCC() {
  uint8_t status[kStatusBytes] = {};
  if (!ReadStatus(status, kStatusBytes)) return 0;
  return (status[0] & kModeOffBit) == 0 ? 1 : 0;
}

int CDkU600::IsAutoCaptureSupported() {
  uint8_t status[kLongStatusBytes] = {};
  if (!ReadStatus(status, kLongStatusBytes)) return 0;
  if (auto_mode_) {
    if ((status[0] & kModeOffBit) == 0) {
      WriteByte(0xCC, 0);
      Sleep(kModeSwitchMs);
      if (!ReadStatus(status, kLongStatusBytes)) return 0;
      WriteByte(0xCC, 1);
      Sleep(kModeSwitchMs);
    } else if (!ReadStatus(status, kLongStatusBytes)) {
      return 0;
    }
  }
  return status[1] != 1 ? 1 : 0;
}

int CDkU600::StartC4() {
  if (c4_mark_) return 1;
  const int result = WriteByte(0xC4, 0);
  if (result) c4_mark_ = 1;
  return result;
}

int CDkU600::StopC4() {
  c4_mark_ = 0;
  return WriteByte(0xC4, 1);
}

int CDkU600::ReadCA(int* a, int* b) {
  uint8_t answer[kU600HeaderBytes] = {};
  if (!ControlRead(0xCA, answer, kU600HeaderBytes)) return 0;
  if (a) *a = HeaderValue(answer, 2);
  if (b) *b = HeaderValue(answer, 4);
  return 1;
}

// --- Capture threads -------------------------------------------------------

// The baseline of the status detector only ever falls, towards the empty
// sensor's level: a baseline taught by nonsense answers sits above every true
// reading, and a finger would never read as a rise again until the sensor
// had been empty for a long while. An answer that is no reading teaches
// nothing and clears what the detector learnt, since nonsense that happened
// to look like readings may have slipped in before it.
int CDkU600::FeedStatus(const uint8_t* status) {
  const int first = HeaderValue(status, 2), second = HeaderValue(status, 4);
  if (first > kMaxStatusValue || second > kMaxStatusValue) {
    status_.Reset();
    return 0;
  }
  return status_.Feed(first, second);
}

void CDkU600::StreamThread() {
  if (auto_mode_) SetModeCC(0);
  PassState s = FirstPass();
  while (run_.load(std::memory_order_acquire)) {
    uint8_t* slot = BeginPass();
    SetSensorFlags(0, s.high, 1, 0, 0);
    if (StopAsked()) break;
    uint8_t status[kU600HeaderBytes] = {};
    if (!ControlRead(0xE2, status, kU600HeaderBytes)) break;
    StoreValues(slot + kStatusOffset, status);
    const int g = FeedStatus(status);
    if (g == 0 && s.previous_status == 0) {
      s.k = 0;
      s.seen = false;
    }
    s.previous_status = g;

    uint8_t* a_frame = slot + ring_layout().a_offset;
    const int a_ok = ReadFrame(a_frame);
    WriteByte(kU600Ack, status[0]);
    if (StopAsked()) break;
    if (!a_ok) {
      ResetPipe1();
      if (!CountFailedAFrame(s)) break;
      continue;
    }
    platform::DumpImage(a_frame, kWidth, kHeight, "ei_a_%05d_%d.ebm", ++g_u600_dump_counter,
                      settings_.working.value);
    ExposureStep(slot, s);

    if (!ApplySensorSettings(settings_)) break;
    SetSensorFlags(0, 0, 1, 0, 0);
    if (StopAsked()) break;
    uint8_t header[kU600HeaderBytes] = {};
    if (!ControlRead(0xE1, header, kU600HeaderBytes)) break;
    StoreValues(slot + kHeaderOffset, header);
    const int n_ok = ReadFrame(slot);
    WriteByte(kU600Ack, header[0]);
    if (StopAsked()) break;
    if (!n_ok) {
      s.failures = 1;
      ResetPipe1();
      continue;
    }
    platform::DumpImage(slot, kWidth, kHeight, "ei_n_%05d.ebm", ++g_u600_dump_counter);

    DetectionStep(slot, s, /*check_frozen=*/true, /*reset_all=*/true);
    if (Confirmed(s)) {
      slot[kFlagOffset] = 1;
      const int mode = stop_mode_.load();
      if (mode == 1) {
        SetSensorFlags(0, 0, 0, 0, 0);
        Advance();
        break;
      }
      if (mode == 3) {
        Advance();
        CaptureMultiExposure();
        break;
      }
    }
    Advance();
    s.failures = 0;
  }
  // The mode goes back on before the run flag drops: whoever waits for the
  // flag may talk to the device at once.
  if (auto_mode_) SetModeCC(1);
  run_.store(0, std::memory_order_release);
}

void CDkU600::AutoCaptureThread() {
  if (auto_mode_) SetModeCC(0);
  status_.Reset();
  PassState s = FirstPass();
  while (run_.load(std::memory_order_acquire)) {
    uint8_t* slot = BeginPass();
    if (s.capturing) SetSensorFlags(0, s.high, 1, 0, 0);
    if (StopAsked()) break;
    uint8_t status[kU600HeaderBytes] = {};
    if (!ControlRead(0xE2, status, kU600HeaderBytes)) break;
    StoreValues(slot + kStatusOffset, status);
    const int g = FeedStatus(status);
    const int previous = s.previous_status;
    s.previous_status = g;
    if (g == 1 && previous == 0) {
      SetSensorFlags(0, 0, 1, 0, 0);
      s.capturing = true;
      if (StopAsked()) break;
    } else if (g == 0 && previous == 0) {
      SetSensorFlags(0, 0, 0, 0, 0);
      s.capturing = false;
      s.k = 0;
      s.seen = false;
      Sleep(kU600IdleWaitMs);
      continue;
    } else if (!s.capturing) {
      Sleep(kU600IdleWaitMs);
      continue;
    }

    uint8_t* a_frame = slot + ring_layout().a_offset;
    if (!ReadFrame(a_frame)) {
      if (!CountFailedAFrame(s)) break;
      continue;
    }
    WriteByte(kU600Ack, status[0]);
    if (StopAsked()) break;
    ExposureStep(slot, s);

    if (!ApplySensorSettings(settings_)) break;
    uint8_t header[kU600HeaderBytes] = {};
    if (!ControlRead(0xE1, header, kU600HeaderBytes)) break;
    StoreValues(slot + kHeaderOffset, header);
    if (!ReadFrame(slot)) {
      s.failures = 1;
      continue;
    }
    WriteByte(kU600Ack, header[0]);
    if (StopAsked()) break;

    DetectionStep(slot, s, /*check_frozen=*/false, /*reset_all=*/true);
    ConfirmAutoCapture(slot, s);
    Advance();
    s.failures = 0;
  }
  // The mode goes back on before the run flag drops: whoever waits for the
  // flag may talk to the device at once.
  if (auto_mode_) SetModeCC(1);
  run_.store(0, std::memory_order_release);
}

}  // namespace transport
