#include "transport/frame_pair/dk_u700.h"

#include <algorithm>
#include <cstring>

#include "platform/debug_trace_qvs.h"
#include "platform/dump_image_hook.h"
#include "transport/frame_pair/exposure.h"
#include "transport/scanner_ids.h"

namespace transport {
namespace {

namespace request = frame_pair::request;

constexpr uint32_t kU700ClosePollMs = 10;

// Process-wide, as the dump files of all type-7 scanners share one sequence.
std::atomic<int> g_u700_dump_counter{0};

FramePairSensor U700Sensor() {
  return {{CDkU700::kWidth, CDkU700::kHeight},
          frame_pair::FingerBands::Type7(),
          frame_pair::ExposureModel::kType7};
}

}  // namespace

CDkU700::CDkU700(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                 platform::Clock& clock)
    : FramePairTransport(owner, std::move(manager), clock,
                         {kSlotBytes, 0, kTransferBytes, kFlagOffset}, U700Sensor()),
      read_buffer_(kCroppedBytes) {
  multi_pair_ = {140, 0};
  settings_.reference = {380, 0};
  settings_.working = {80, 0};
}

CDkU700::~CDkU700() {
  // A destructor has no one to tell.
  (void)Close();
}

void CDkU700::ResetDumpCounter() { g_u700_dump_counter.store(0); }

int CDkU700::Open(int index) {
  if (!CDkUSmartUSB::Open(index, kProductType7)) return 0;
  // A failed speed read leaves the full-speed flag; the open stands on the back end's.
  (void)ReadUsbSpeed();
  return 1;
}

int CDkU700::Close() {
  StopCaptureThread(kU700ClosePollMs);
  // Closing answers 1: a back end that fails to close is gone either way.
  (void)CDkUSmartUSB::Close();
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
  const auto payload = frame_pair::EncodeSensorSettings(settings);
  return Send(request::kSettings, payload.data(), frame_pair::kSettingsBytes);
}

int CDkU700::SetCroppedMode() {
  uint8_t answer = 0;
  const int result = Receive(request::kCroppedModeQuery, &answer, 1);
  cropped_.store(result ? 1 : 0, std::memory_order_release);
  // Widened rows hold interpolated pixels in every odd column: the finger
  // tests look at the pixels the sensor sent.
  detector_.SampleSentColumns(result != 0);
  return result;
}

int CDkU700::CaptureFrame(uint8_t* frame, int* finger) {
  return CaptureSingle(frame, finger, /*at_start=*/false);
}

int CDkU700::CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck& stop) {
  return CaptureSingle(frame, finger, /*at_start=*/true, stop);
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

// --- Capture threads -------------------------------------------------------

void CDkU700::StoreExposures(uint8_t* slot) {
  uint8_t* to = slot + kExposureOffset;
  const uint16_t w = settings_.working.value, r = settings_.reference.value;
  to[0] = static_cast<uint8_t>(w);
  to[1] = static_cast<uint8_t>(w >> 8);
  to[2] = static_cast<uint8_t>(r);
  to[3] = static_cast<uint8_t>(r >> 8);
}

void CDkU700::StreamThread() {
  PassState s = FirstPass();
  RunPasses(s, [this](PassStage stage, PassState& pass) { return StreamStage(stage, pass); });
  run_.store(0, std::memory_order_release);
}

FramePairTransport::PassStage CDkU700::StreamStage(PassStage stage, PassState& s) {
  switch (stage) {
    case PassStage::kBegin:
      s.slot = BeginPass();
      return PassStage::kReadA;
    case PassStage::kReadA:
      // The status answer serves only as the tag of the acknowledgement.
      if (!ReadHeader(request::kStatusA, s.status)) return PassStage::kEnd;
      s.a_ok = ReadFrame(s.slot + kTransferBytes);
      // The frame is in; a lost frame-done shows at the next header read.
      (void)Acknowledge(s.status);
      return PassStage::kSteer;
    case PassStage::kSteer:
      return StreamSteer(s);
    case PassStage::kReadN:
      if (!ReadHeader(request::kHeaderN, s.header)) return PassStage::kEnd;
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

FramePairTransport::PassStage CDkU700::StreamSteer(PassState& s) {
  if (!s.a_ok) {
    // The failed frame is counted either way; a pipe still halted fails the next read.
    (void)ResetPipe1();
    platform::DebugTraceQVS("READ_FRAME_A failed\n");
    return CountFailedAFrame(s) ? PassStage::kBegin : PassStage::kEnd;
  }
  platform::DumpImage(s.slot + kTransferBytes, kWidth, kHeight, "ei_a_%05d_%d.ebm",
                      ++g_u700_dump_counter, settings_.working.value);
  StoreExposures(s.slot);
  ExposureStep(s.slot, s);
  if (!ApplySensorSettings(settings_)) return PassStage::kEnd;
  // A capture thread has no caller to tell: a failing link shows at the pass's next read.
  (void)SetSensorFlags(0, 0, 1, 0, 0);
  return PassStage::kReadN;
}

FramePairTransport::PassStage CDkU700::StreamJudge(PassState& s) {
  if (!s.n_ok) {
    // The failed frame is counted either way; a pipe still halted fails the next read.
    (void)ResetPipe1();
    platform::DebugTraceQVS("READ_FRAME_N failed\n");
    s.failures = 1;
    return PassStage::kBegin;
  }
  platform::DumpImage(s.slot, kWidth, kHeight, "ei_n_%05d.ebm", ++g_u700_dump_counter);
  // A negative result resets only the count.
  DetectionStep(s.slot, s, Judging::kStream, /*reset_all=*/false);
  if (Confirmed(s)) {
    s.slot[kFlagOffset] = 1;
    const int mode = stop_mode_.load();
    // A capture thread has no caller to tell: a failing link shows at the pass's next read.
    if (mode == 1) (void)SetSensorFlags(0, 0, 0, 0, 0);
    if (mode == 1 || mode == 3) {
      Advance();
      return PassStage::kEnd;
    }
  }
  Advance();
  s.failures = 0;
  return PassStage::kBegin;
}

void CDkU700::AutoCaptureThread() {
  PassState s = FirstPass();
  RunPasses(s, [this](PassStage stage, PassState& pass) { return AutoStage(stage, pass); });
  run_.store(0, std::memory_order_release);
}

FramePairTransport::PassStage CDkU700::AutoStage(PassStage stage, PassState& s) {
  switch (stage) {
    case PassStage::kBegin:
      s.slot = BeginPass();
      return PassStage::kWatch;
    case PassStage::kWatch:
      return AutoWatch(s);
    case PassStage::kReadA:
      return AutoReadA(s);
    case PassStage::kSteer:
      return AutoSteer(s);
    case PassStage::kJudge:
      return AutoJudge(s);
    case PassStage::kReadN:
    case PassStage::kEnd:
      break;
  }
  return PassStage::kEnd;
}

// The device decides (bit 0 of byte 3 of the status): set after clear
// starts capturing (a stop asked just then is honoured before the A frame),
// clear stops it, and a pass that is not capturing only waits.
FramePairTransport::PassStage CDkU700::AutoWatch(PassState& s) {
  if (!ReadHeader(request::kStatusA, s.status)) return PassStage::kEnd;
  const int state = frame_pair::StatusReportsFinger(s.status) ? 1 : 0;
  const int previous = s.previous_status;
  s.previous_status = state;
  if (state == 0) return StopCapturing(s);
  if (previous == 0) return StartCapturing(s);
  if (!s.capturing) return IdlePass();
  // Capturing goes on: the A frame follows its status at once.
  return AutoReadA(s);
}

FramePairTransport::PassStage CDkU700::AutoReadA(PassState& s) {
  if (!ReadFrame(s.slot + kTransferBytes)) {
    // The failed frame is counted either way; a pipe still halted fails the next read.
    (void)ResetPipe1();
    platform::DebugTraceQVS("READ_FRAME_A failed\n");
    return CountFailedAFrame(s) ? PassStage::kBegin : PassStage::kEnd;
  }
  // The frame is in; a lost frame-done shows at the next header read.
  (void)Acknowledge(s.status);
  return PassStage::kSteer;
}

FramePairTransport::PassStage CDkU700::AutoSteer(PassState& s) {
  StoreExposures(s.slot);
  ExposureStep(s.slot, s);
  if (!ApplySensorSettings(settings_)) return PassStage::kEnd;
  if (!ReadHeader(request::kHeaderN, s.header)) return PassStage::kEnd;
  if (!ReadFrame(s.slot)) {
    // The failed frame is counted either way; a pipe still halted fails the next read.
    (void)ResetPipe1();
    platform::DebugTraceQVS("READ_FRAME_N failed\n");
    s.failures = 1;
    return PassStage::kBegin;
  }
  // The frame is in; a lost frame-done shows at the next header read.
  (void)Acknowledge(s.header);
  return PassStage::kJudge;
}

}  // namespace transport
