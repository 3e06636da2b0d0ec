// CDkU700: the transport of the type-7 scanner (product 0x0408), on the
// design of the type-5 transport: single captures with a finger decision, a
// streaming thread and an auto-capture thread filling the ring with N/A
// frame pairs, exposure adaptation between pairs. Frames are 1240 x 422
// carried in 524288-byte transfers; after repeated read failures the sensor
// is switched to a cropped mode (408 rows of 640 pixels) whose rows the
// transport widens back to 1240 pixels.
//
// The finger state of auto capture comes from bit 0 of byte 3 of the status
// answer (the device decides); there is no multi-exposure set.
//
// Ring slot (1048585 bytes): N frame buffer, A frame buffer, working and
// reference exposure (16-bit little-endian), 4 bytes unused, finger flag.
// The handed-out record (1046569 bytes) holds the two frames without their
// unused tails, the 8 bytes after them and the finger flag.
//
// Thread-safety: see FramePairTransport. Dump counter: process-wide, atomic.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "transport/frame_pair/frame_pair_transport.h"

namespace transport {

class CDkU700 : public FramePairTransport {
 public:
  static constexpr int kWidth = 1240, kHeight = 422;
  static constexpr int kFrameBytes = kWidth * kHeight;  // 523280
  static constexpr int kTransferBytes = 524288;         // one frame buffer
  static constexpr int kCroppedWidth = 640, kCroppedRows = 408;
  static constexpr int kCroppedBytes = kCroppedWidth * kCroppedRows;  // 261120
  static constexpr uint8_t kCroppedFill = 255;
  static constexpr size_t kExposureOffset = 2 * size_t{kTransferBytes};  // 1048576
  static constexpr size_t kFlagOffset = kExposureOffset + 8;             // 1048584
  static constexpr size_t kSlotBytes = kFlagOffset + 1;                  // 1048585
  static constexpr size_t kRecordBytes = 2 * size_t{kFrameBytes} + 9;    // 1046569

  explicit CDkU700(
      WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CDkU700() override;

  [[nodiscard]] int Open(int index);
  [[nodiscard]] int Close() override;

  // `frame` holds kTransferBytes.
  [[nodiscard]] int ReadFrame(uint8_t* frame);
  [[nodiscard]] int ApplySensorSettings(const frame_pair::SensorSettings& settings);
  [[nodiscard]] int SetCroppedMode();
  [[nodiscard]] int CaptureFrame(uint8_t* frame, int* finger);
  // The start frame of a stream: `stop` ends it before any further request.
  [[nodiscard]] int CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck& stop = {});
  // `record` holds kRecordBytes.
  [[nodiscard]] int GetLatestFrame(uint8_t* record);

  [[nodiscard]] int StartStreamThread();
  [[nodiscard]] int StartAutoCaptureThread();

  int cropped() const { return cropped_.load(std::memory_order_acquire); }

  // One cropped row (kCroppedWidth source pixels) widened to kWidth: pixel
  // 2k is source k, pixel 2k + 1 the rounded mean of sources k and k + 1.
  static void WidenCroppedRow(const uint8_t* source, uint8_t* row);

  // Process start state of the dump counter, for tests that check names.
  static void ResetDumpCounter();

 private:
  // The module opens with its own product id: the generic open stays inside.
  using FramePairTransport::Open;
  [[nodiscard]] int ReadSensorFrame(uint8_t* frame) override { return ReadFrame(frame); }
  [[nodiscard]] int SendSettings() override { return ApplySensorSettings(settings_); }
  // The single capture's retry after a failed read: a halted frame endpoint
  // fails every read until its pipe is reset, so the retry would fail too
  // and the capture give up before the stream thread (which resets) runs.
  void EnterCroppedMode() override {
    // The retry's own read tells whether the reset and the mode switch took.
    (void)ResetPipe1();
    (void)SetCroppedMode();
  }

  void StreamThread();
  void AutoCaptureThread();
  // The stages of a stream pass and of an auto-capture pass.
  PassStage StreamStage(PassStage stage, PassState& s);
  PassStage StreamSteer(PassState& s);
  PassStage StreamJudge(PassState& s);
  PassStage AutoStage(PassStage stage, PassState& s);
  PassStage AutoWatch(PassState& s);
  PassStage AutoReadA(PassState& s);
  PassStage AutoSteer(PassState& s);
  void StoreExposures(uint8_t* slot);

  std::atomic<int> cropped_{0};
  std::vector<uint8_t> read_buffer_;
};

}  // namespace transport
