// What the type-5 model needs of its transport: the device operations it passes through, the
// device memory it reads at open, and the capture side its frame step runs on. The frame-pair
// transport of the type-5 scanner implements it (an adapter over `CDkU600`); tests implement it
// with a scripted fake. Results follow the USB transports: 1 (non-zero) success, 0 failure.
//
// Thread-safety: the capture-thread operations are the transport's business; the model calls
// everything else from the thread that drives it.
#pragma once

#include <array>
#include <cstdint>

namespace sensor::type5 {

// One of the six sensor-setting pairs kept in the device's settings block.
struct SensorSettingPair {
  int value = 0;  // 16-bit
  int byte = 0;
};
using SensorSettingPairs = std::array<SensorSettingPair, 6>;

class Type5Transport {
 public:
  virtual ~Type5Transport() = default;

  // Device.
  virtual int Open(int index) = 0;
  virtual int Close() = 0;
  virtual int ReadUsbSpeed() = 0;
  virtual int ReadEeprom(int address, uint8_t* buffer, int length) = 0;
  // The pairs read from the settings block (only after a successful read).
  virtual void ApplySensorSettings(const SensorSettingPairs& pairs) = 0;
  virtual void SetSensitivityIndex(int level) = 0;
  // Flags 0..4; capturing means only flag 2 set, cleared means all 0.
  virtual int SetSensorFlags(const std::array<int, 5>& flags) = 0;

  // Identity and device memory.
  virtual int ReadDeviceInfo(uint8_t* buffer) = 0;  // 2 bytes
  virtual int WriteDeviceInfo(const uint8_t* info) = 0;
  virtual int ReadIdBlock(uint8_t* block) = 0;  // 32 bytes
  virtual int WriteIdBlock(const uint8_t* block) = 0;

  // 0xCC state and the C4/CA exchange.
  virtual int SetModeCC(int value) = 0;
  virtual int GetModeCC() = 0;
  virtual void SetAutoModeCC(int flag) = 0;
  virtual int GetAutoModeCC() = 0;
  virtual int IsAutoCaptureSupported() = 0;
  virtual int StartC4() = 0;
  virtual int ReadCA(int* first, int* second) = 0;
  virtual int StopC4() = 0;
  virtual const char* GetDevicePath() = 0;
  virtual int64_t GetDeviceHandle() = 0;

  // Capture side, for the capture flow of the model (streaming, automatic and fake-finger
  // captures over FrameStep and the judgement).
  // One 896 x 432 frame and whether a finger lies on it.
  virtual int CaptureFrame(uint8_t* frame, int* finger) = 0;
  virtual int CaptureFrameForStream(uint8_t* frame, int* finger) = 0;
  // Capture mode of the sensor interface: it tells the capture thread whether to end at the first
  // settled frame, also take the multi-exposure set, or stream on.
  virtual void SetCaptureMode(int mode) = 0;
  virtual int StartStreamThread() = 0;
  virtual int StopStreamThread() = 0;
  virtual int StartAutoCaptureThread() = 0;
  virtual int StopAutoCaptureThread() = 0;
  virtual bool CaptureThreadRunning() = 0;
  // Whether the last control request failed (a link that may be hanging).
  virtual bool ControlFailing() { return false; }
  // The newest frame pair not yet handed out, as one ring record: frame N, frame A (896 x 432
  // each), then the status bytes and the finger flag. 0 when there is none.
  virtual int GetLatestFrame(uint8_t* record) = 0;
  // The stored multi-exposure set (frames 1..4) and its eight values; 0 when none is stored.
  virtual int GetMultiFrameSet(uint8_t* const frames[4], int values[8]) = 0;
  // Whether the sensor runs in its smaller, cropped window (the frames then carry a border).
  virtual bool CroppedWindow() = 0;
  // The sensor-setting value the frame-set check is given (420 by default).
  virtual int32_t SensorSettingValue() = 0;
};

}  // namespace sensor::type5
