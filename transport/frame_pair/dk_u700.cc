#include "transport/frame_pair/dk_u700.h"

#include <algorithm>
#include <cstring>

#include "sensor/debug_trace_qvs.h"
#include "sensor/dump_image_hook.h"
#include "transport/frame_pair/exposure.h"
#include "transport/scanner_ids.h"

namespace transport {
namespace {

constexpr int kHeaderBytes = 6;
constexpr uint32_t kSettleMs = 90;
constexpr uint32_t kIdleWaitMs = 50;
constexpr uint32_t kStreamPollMs = 30;
constexpr uint32_t kAutoPollMs = 10;
constexpr uint8_t kAck = 0xEF;

// Process-wide, as the dump files of all type-7 scanners share one sequence.
std::atomic<int> g_dump_counter{0};

FramePairRingLayout Layout() {
  FramePairRingLayout layout;
  layout.slot_bytes = CDkU700::kSlotBytes;
  layout.n_offset = 0;
  layout.a_offset = CDkU700::kTransferBytes;
  layout.flag_offset = CDkU700::kFlagOffset;
  return layout;
}

uint16_t ToExposure(int value) { return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF)); }

}  // namespace

struct CDkU700::PassState {
  int k = 0;
  int failures = 0;
  int previous_state = 0;
  bool seen = false;
  bool capturing = false;
  int high = 0;
  int previous_exposure = 0;
};

CDkU700::CDkU700(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                 platform::Clock& clock)
    : FramePairTransport(owner, std::move(manager), clock, Layout()), read_buffer_(kCroppedBytes) {
  multi_pair_ = {140, 0};
  settings_.reference = {380, 0};
  settings_.working = {80, 0};
  settings_.third = {1024, 32};
  settings_.fourth = {1024, 8};
  settings_.fifth = {1023, 0};
}

CDkU700::~CDkU700() { Close(); }

void CDkU700::ResetDumpCounter() { g_dump_counter.store(0); }

int CDkU700::Open(int index) {
  if (!CDkUSmartUSB::Open(index, kProductType7)) return 0;
  ReadUsbSpeed();
  return 1;
}

int CDkU700::Close() {
  StopCaptureThread(kAutoPollMs);
  CDkUSmartUSB::Close();
  return 1;
}

int CDkU700::ReadFrame(uint8_t* frame) {
  if (!cropped()) return BulkRead1(frame, kTransferBytes, kFrameTimeoutMs);
  const int result = BulkRead1(read_buffer_.data(), kCroppedBytes, kFrameTimeoutMs);
  if (!result) return result;
  std::memset(frame, kCroppedFill, kTransferBytes);
  for (int y = 0; y < kCroppedRows; ++y)
    WidenCroppedRow(&read_buffer_[static_cast<size_t>(y) * kCroppedWidth],
                    frame + static_cast<size_t>(y) * kWidth);
  return result;
}

void CDkU700::WidenCroppedRow(const uint8_t* source, uint8_t* row) {
  // Source pixels 0 to 620 are used; the last 19 of the 640 are not.
  for (int k = 0; k < kWidth / 2; ++k) {
    row[2 * k] = source[k];
    row[2 * k + 1] = static_cast<uint8_t>((source[k] + source[k + 1] + 1) / 2);
  }
}

int CDkU700::ApplySensorSettings(const frame_pair::SensorSettings& settings) {
  const auto payload = settings.Encode();
  return ControlWrite(0xC0, payload.data(), frame_pair::kSensorSettingsBytes);
}

int CDkU700::SetCroppedMode() {
  uint8_t answer = 0;
  const int result = ControlRead(0xEA, &answer, 1);
  cropped_.store(result ? 1 : 0, std::memory_order_release);
  return result;
}

int CDkU700::Capture(uint8_t* frame, int* finger, bool at_start) {
  if (frame == nullptr) return 0;
  ApplySensorSettings(settings_);
  Sleep(kSettleMs);
  uint8_t header[kHeaderBytes] = {};
  if (!ControlRead(0xE1, header, kHeaderBytes)) return 0;
  if (!ReadFrame(frame)) {
    SetCroppedMode();
    if (!ControlRead(0xE1, header, kHeaderBytes) || !ReadFrame(frame)) return 0;
  }
  WriteByte(kAck, header[0]);
  const int t = DetectionThreshold();
  const bool found = at_start ? frame_pair::DetectFingerAtStart(detector_, bands_, frame, frame, t)
                              : frame_pair::DetectFinger(detector_, bands_, frame, frame, t);
  if (finger) *finger = found ? 1 : 0;
  return 1;
}

int CDkU700::CaptureFrame(uint8_t* frame, int* finger) { return Capture(frame, finger, false); }

int CDkU700::CaptureFrameForStream(uint8_t* frame, int* finger) {
  return Capture(frame, finger, true);
}

int CDkU700::GetLatestFrame(uint8_t* record) {
  if (record == nullptr) return 0;
  return HandOutLatest([&](const uint8_t* slot) {
    std::memcpy(record, slot, kFrameBytes);
    std::memcpy(record + kFrameBytes, slot + kTransferBytes, kFrameBytes);
    std::memcpy(record + 2 * size_t{kFrameBytes}, slot + kExposureOffset, 9);
  });
}

int CDkU700::StartStreamThread() {
  return StartCaptureThread([this] { StreamThread(); }, "type7-stream");
}

int CDkU700::StartAutoCaptureThread() {
  return StartCaptureThread([this] { AutoCaptureThread(); }, "type7-auto");
}

int CDkU700::StopStreamThread() {
  StopCaptureThread(kStreamPollMs);
  return 1;
}

int CDkU700::StopAutoCaptureThread() {
  StopCaptureThread(kAutoPollMs);
  return 1;
}

// --- Capture threads -------------------------------------------------------

void CDkU700::StoreExposures(uint8_t* slot) {
  uint8_t* to = slot + kExposureOffset;
  const uint16_t w = settings_.working.value, r = settings_.reference.value;
  to[0] = static_cast<uint8_t>(w);
  to[1] = static_cast<uint8_t>(w >> 8);
  to[2] = static_cast<uint8_t>(r);
  to[3] = static_cast<uint8_t>(r >> 8);
}

void CDkU700::ExposureStep(uint8_t* slot, PassState& s) {
  const int latest = latest_.load(std::memory_order_relaxed);
  const int r = settings_.reference.value;
  const int w = settings_.working.value;
  if (s.k > CountThreshold()) {
    if (latest >= 1 || wrapped_.load(std::memory_order_relaxed)) {
      const uint8_t* prev = Slot(latest);
      const auto result = frame_pair::ComputeExposure(
          frame_pair::ExposureModel::kType7, slot + kTransferBytes, prev, prev + kTransferBytes,
          kWidth, kHeight, r, w, s.previous_exposure, s.k, CountThreshold() + 1);
      s.previous_exposure = w;
      settings_.working.value = ToExposure(result.working);
      s.high = result.high ? 1 : 0;
    }
    return;
  }
  s.previous_exposure = w;
  settings_.working.value =
      ToExposure(frame_pair::AlternatingExposure(frame_pair::ExposureModel::kType7, r, latest));
}

// `stream`: the streaming thread's rules (frozen-frame check; a negative
// result resets only the count).
void CDkU700::DetectionStep(uint8_t* slot, PassState& s, bool stream) {
  const int latest = latest_.load(std::memory_order_relaxed);
  bool positive;
  if (latest >= 2 || wrapped_.load(std::memory_order_relaxed)) {
    const int t = DetectionThreshold();
    const uint8_t* n = slot;
    const uint8_t* a = slot + kTransferBytes;
    positive = frame_pair::DetectFingerInStream(detector_, bands_, n, n, t) &&
               frame_pair::DetectFingerInStream(detector_, bands_, a, a, t);
    if (stream) {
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
  } else if (stream) {
    s.k = 0;
  } else {
    s.k = 0;
    s.high = 0;
    s.seen = false;
  }
}

void CDkU700::StreamThread() {
  PassState s;
  s.previous_exposure = settings_.reference.value;
  while (run_.load(std::memory_order_acquire)) {
    uint8_t* slot = WritableSlot();
    slot[kFlagOffset] = 0;
    uint8_t status[kHeaderBytes] = {};
    if (!ControlRead(0xE2, status, kHeaderBytes)) break;

    uint8_t* a_frame = slot + kTransferBytes;
    const int a_ok = ReadFrame(a_frame);
    WriteByte(kAck, status[0]);
    if (!a_ok) {
      ResetPipe1();
      sensor::DebugTraceQVS("READ_FRAME_A failed\n");
      if (++s.failures > 5) break;
      if (s.failures > 3) SetCroppedMode();
      continue;
    }
    sensor::DumpImage(a_frame, kWidth, kHeight, "ei_a_%05d_%d.ebm", ++g_dump_counter,
                      settings_.working.value);
    StoreExposures(slot);
    ExposureStep(slot, s);

    if (!ApplySensorSettings(settings_)) break;
    SetSensorFlags(0, 0, 1, 0, 0);
    uint8_t header[kHeaderBytes] = {};
    if (!ControlRead(0xE1, header, kHeaderBytes)) break;
    const int n_ok = ReadFrame(slot);
    WriteByte(kAck, header[0]);
    if (!n_ok) {
      ResetPipe1();
      sensor::DebugTraceQVS("READ_FRAME_N failed\n");
      s.failures = 1;
      continue;
    }
    sensor::DumpImage(slot, kWidth, kHeight, "ei_n_%05d.ebm", ++g_dump_counter);

    DetectionStep(slot, s, /*stream=*/true);
    if (s.k > CountThreshold() + 2) {
      slot[kFlagOffset] = 1;
      const int mode = stop_mode_.load();
      if (mode == 1) SetSensorFlags(0, 0, 0, 0, 0);
      if (mode == 1 || mode == 3) {
        Advance();
        break;
      }
    }
    Advance();
    s.failures = 0;
  }
  run_.store(0, std::memory_order_release);
}

void CDkU700::AutoCaptureThread() {
  PassState s;
  s.previous_exposure = settings_.reference.value;
  while (run_.load(std::memory_order_acquire)) {
    uint8_t* slot = WritableSlot();
    slot[kFlagOffset] = 0;
    uint8_t status[kHeaderBytes] = {};
    if (!ControlRead(0xE2, status, kHeaderBytes)) break;
    const int state = status[3] & 1;
    const int previous = s.previous_state;
    s.previous_state = state;
    if (state == 0) {
      SetSensorFlags(0, 0, 0, 0, 0);
      s.capturing = false;
      s.k = 0;
      s.seen = false;
      Sleep(kIdleWaitMs);
      continue;
    }
    if (previous == 0) {
      SetSensorFlags(0, 0, 1, 0, 0);
      s.capturing = true;
    } else if (!s.capturing) {
      Sleep(kIdleWaitMs);
      continue;
    }

    uint8_t* a_frame = slot + kTransferBytes;
    if (!ReadFrame(a_frame)) {
      ResetPipe1();
      sensor::DebugTraceQVS("READ_FRAME_A failed\n");
      if (++s.failures > 5) break;
      if (s.failures > 3) SetCroppedMode();
      continue;
    }
    WriteByte(kAck, status[0]);
    StoreExposures(slot);
    ExposureStep(slot, s);

    if (!ApplySensorSettings(settings_)) break;
    uint8_t header[kHeaderBytes] = {};
    if (!ControlRead(0xE1, header, kHeaderBytes)) break;
    if (!ReadFrame(slot)) {
      ResetPipe1();
      sensor::DebugTraceQVS("READ_FRAME_N failed\n");
      s.failures = 1;
      continue;
    }
    WriteByte(kAck, header[0]);

    DetectionStep(slot, s, /*stream=*/false);
    if (s.k > CountThreshold() + 2) {
      slot[kFlagOffset] = 1;
      SetSensorFlags(0, 0, 0, 0, 0);
      s.capturing = false;
      s.k = 0;
      s.seen = false;
    }
    Advance();
    s.failures = 0;
  }
  run_.store(0, std::memory_order_release);
}

}  // namespace transport
