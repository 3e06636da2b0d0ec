// CDkU600: the transport of the type-5 scanner (product 0x0407). Its sensor
// delivers 896 x 432 frames; the device reports two status values with each
// A frame, from which the auto-capture thread tells a finger without reading
// an image. Single captures with a finger decision; a streaming thread and
// an auto-capture thread that fill the ring with N/A frame pairs, adapting
// the A frame's exposure between pairs; a four-frame multi-exposure set.
//
// After repeated read failures the transport moves the sensor to a smaller
// window (768 x 336, centred, border 252 in the frames it hands out) for the
// rest of its life.
//
// Ring record (774153 bytes, handed out whole): N frame, A frame, the N
// header values (0xE1 bytes 3, 2, 5, 4), the A status values (0xE2 bytes 3,
// 2, 5, 4), the finger flag.
//
// Thread-safety: see FramePairTransport. Dump counter: process-wide, atomic.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "transport/frame_pair/frame_pair_transport.h"
#include "transport/frame_pair/status_detector.h"

namespace transport {

class CDkU600 : public FramePairTransport {
 public:
  static constexpr int kWidth = 896, kHeight = 432;
  static constexpr int kFrameBytes = kWidth * kHeight;  // 387072
  static constexpr int kCroppedWidth = 768, kCroppedHeight = 336;
  static constexpr int kCroppedBytes = kCroppedWidth * kCroppedHeight;  // 258048
  static constexpr int kCroppedLeft = 64, kCroppedTop = 48;
  static constexpr uint8_t kCroppedBorder = 252;
  static constexpr size_t kHeaderOffset = 2 * size_t{kFrameBytes};  // 774144
  static constexpr size_t kStatusOffset = kHeaderOffset + 4;        // 774148
  static constexpr size_t kFlagOffset = kStatusOffset + 4;          // 774152
  static constexpr size_t kRecordBytes = kFlagOffset + 1;           // 774153
  static constexpr float kCroppedScale = 0.666f;

  explicit CDkU600(
      WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CDkU600() override;

  [[nodiscard]] int Open(int index);
  [[nodiscard]] int Close() override;

  // `frame` holds kFrameBytes.
  [[nodiscard]] int ReadFrame(uint8_t* frame);
  [[nodiscard]] int ApplySensorSettings(const frame_pair::SensorSettings& settings);
  [[nodiscard]] int SetCroppedWindow();
  [[nodiscard]] int CaptureFrame(uint8_t* frame, int* finger);
  // The start frame of a stream: `stop` ends it before any further request.
  [[nodiscard]] int CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck& stop = {});
  [[nodiscard]] int CaptureMultiExposure();
  // Four frames of kFrameBytes and two header values per frame.
  [[nodiscard]] int GetMultiFrameSet(uint8_t* const frames[4], int values[8]);
  // `record` holds kRecordBytes.
  [[nodiscard]] int GetLatestFrame(uint8_t* record);

  [[nodiscard]] int StartStreamThread();
  [[nodiscard]] int StartAutoCaptureThread();

  // Answers 1 whatever the device did (the status read tells the 0xCC state).
  int SetModeCC(int on);
  [[nodiscard]] int GetModeCC();
  void SetAutoModeCC(int flag) { auto_mode_ = flag; }
  [[nodiscard]] int GetAutoModeCC() const { return auto_mode_; }
  [[nodiscard]] int IsAutoCaptureSupported();
  [[nodiscard]] int StartC4();
  [[nodiscard]] int StopC4();
  [[nodiscard]] int ReadCA(int* a, int* b);
  [[nodiscard]] int WriteRegister(uint8_t reg, uint8_t value);

  int window_x() const { return window_x_; }
  int window_y() const { return window_y_; }
  int cropped() const { return cropped_.load(std::memory_order_acquire); }
  float settings_scale() const { return scale_; }
  int multi_exposure_result() const { return multi_result_.load(std::memory_order_acquire); }

  // Process start state of the dump counter, for tests that check names.
  static void ResetDumpCounter();

 private:
  // The module opens with its own product id: the generic open stays inside.
  using FramePairTransport::Open;
  [[nodiscard]] int ReadSensorFrame(uint8_t* frame) override { return ReadFrame(frame); }
  [[nodiscard]] int SendSettings() override { return ApplySensorSettings(settings_); }
  // A window the device refuses leaves the transport with whole frames.
  void EnterCroppedMode() override { (void)SetCroppedWindow(); }
  void PrepareSingleCapture() override;

  [[nodiscard]] int TakeMultiExposureSet();
  [[nodiscard]] int ReadStatus(uint8_t* status, int length);
  void StreamThread();
  void AutoCaptureThread();
  // The stages of a stream pass and of an auto-capture pass.
  PassStage StreamStage(PassStage stage, PassState& s);
  PassStage StreamReadA(PassState& s);
  PassStage StreamSteer(PassState& s);
  PassStage StreamJudge(PassState& s);
  PassStage AutoStage(PassStage stage, PassState& s);
  PassStage AutoWatch(PassState& s);
  PassStage AutoReadA(PassState& s);
  // Feeds the two values of a 0xE2 answer to the status detector: its result.
  [[nodiscard]] int FeedStatus(const Header& status);
  // The status detector starts learning anew.
  void ResetStatus();

  int auto_mode_ = 0;
  int c4_mark_ = 0;
  int window_x_ = 0, window_y_ = 0;
  float scale_ = 1.0f;
  std::atomic<int> cropped_{0};
  std::atomic<int> multi_result_{0};
  std::vector<uint8_t> read_buffer_;
  std::array<std::vector<uint8_t>, 4> multi_frames_;
  std::array<int, 8> multi_values_{};
  frame_pair::StatusDetector status_;
  // Image detections the stream forgot because the status read no finger,
  // since the status detector last read one or began learning. Owned by the
  // capture thread.
  int status_forgotten_ = 0;
};

}  // namespace transport
