// FramePairLink: what a frame-pair scanner model (types 5, 6 and 7) needs of its transport. The
// device operations it passes through, the device memory it reads at open, and the capture side
// its frame step runs on. Types 5 and 7 reach their transports through an adapter
// (FramePairLinkAdapter) over the real frame-pair transport; type 6, which has no transport of
// its own, through a link over its vendor requests and acquisition ring (Type6Link); tests
// implement it with a scripted fake, so the shared capture flow and every model run without a
// bus. A model that needs more of its device extends this interface with its own requests.
// Results follow the USB transports: 1 (non-zero) success, 0 failure.
//
// Thread-safety: the capture-thread operations are the transport's business; the model calls
// everything else from the thread that drives it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace sensor::frame_pair {

// The five sensor flags of the flags request; capturing sets only the third.
using SensorFlags = std::array<int, 5>;
inline constexpr SensorFlags kSensorFlagsCapturing{0, 0, 1, 0, 0};
inline constexpr SensorFlags kSensorFlagsCleared{0, 0, 0, 0, 0};

class FramePairLink {
 public:
  virtual ~FramePairLink() = default;

  // Device.
  [[nodiscard]] virtual int Open(int index) = 0;
  [[nodiscard]] virtual int Close() = 0;
  [[nodiscard]] virtual int ReadUsbSpeed() = 0;
  [[nodiscard]] virtual int ReadEeprom(int address, uint8_t* buffer, int length) = 0;
  virtual void SetSensitivityIndex(int level) = 0;
  [[nodiscard]] virtual int SetSensorFlags(const SensorFlags& flags) = 0;

  // Identity and device memory.
  [[nodiscard]] virtual int ReadDeviceInfo(uint8_t* buffer) = 0;  // 2 bytes
  [[nodiscard]] virtual int WriteDeviceInfo(const uint8_t* info) = 0;
  [[nodiscard]] virtual int ReadIdBlock(uint8_t* block) = 0;  // 32 bytes
  [[nodiscard]] virtual int WriteIdBlock(const uint8_t* block) = 0;
  [[nodiscard]] virtual const char* GetDevicePath() = 0;
  [[nodiscard]] virtual int64_t GetDeviceHandle() = 0;

  // Capture side.
  // One frame of the sensor and whether a finger lies on it.
  [[nodiscard]] virtual int CaptureFrame(uint8_t* frame, int* finger) = 0;
  // The start frame of a capture. Once `stop` answers true (the capture's abort or timeout) no
  // further exchange begins; within the one under way a prompt device still gets its requests (a
  // header's frame, a frame's acknowledgement), and one that answers late or not at all none:
  // each would add its wait to the capture's.
  using StopCheck = std::function<bool()>;
  [[nodiscard]] virtual int CaptureFrameForStream(uint8_t* frame, int* finger,
                                                  const StopCheck& stop) = 0;
  // Capture mode of the sensor interface: it tells the capture thread whether to end at the first
  // settled frame, also take the multi-exposure set, or stream on.
  virtual void SetCaptureMode(int mode) = 0;
  [[nodiscard]] virtual int StartStreamThread() = 0;
  [[nodiscard]] virtual int StopStreamThread() = 0;
  [[nodiscard]] virtual int StartAutoCaptureThread() = 0;
  [[nodiscard]] virtual int StopAutoCaptureThread() = 0;
  [[nodiscard]] virtual bool CaptureThreadRunning() = 0;
  // Whether the last control request failed (a link that may be hanging).
  [[nodiscard]] virtual bool ControlFailing() { return false; }
  // Whether the last control request failed or was answered late
  // (transport::frame_pair::kLateAnswerMs): each further request may cost as long again.
  [[nodiscard]] virtual bool ControlLate() { return ControlFailing(); }
  // Whether a frame pair not yet handed out is there, asked before a frame step prepares its
  // record; a link that cannot tell without taking the pair answers true.
  [[nodiscard]] virtual bool HasNewFrame() { return true; }
  // The newest frame pair not yet handed out, as one ring record: frame N, frame A, then the
  // status bytes and, last, the finger flag. 0 when there is none.
  [[nodiscard]] virtual int GetLatestFrame(uint8_t* record) = 0;
};

}  // namespace sensor::frame_pair
