// CDkU400Tq: the transport of the type-2 scanner (product 0x0400) over the
// vendor-library device object of the CyUSB class. The camera module takes a
// window request (position, size, 24-bit exposure, mode) and sends each frame
// as 640 x 480 (full window) or 320 x 240 (half window) pixels and the 64-byte
// trailer. On a high-speed link a frame comes on one pipe (endpoint-list entry
// 2); on a full-speed link it is split into 64-byte pieces that alternate
// between entries 2 and 3, the trailer after the first pipe's share; both
// halves are read at once with asynchronous transfers and interleaved back.
//
// Thread-safety: one thread drives the object.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "platform/usb/cy_usb_device.h"
#include "platform/usb/process_usb_host.h"
#include "transport/camera_module/protocol.h"
#include "transport/camera_module/request_gate.h"
#include "transport/dk_usb_interface.h"

namespace transport {

class CDkU400Tq {
 public:
  static constexpr int kMaxDeviceIndex = 50;
  static constexpr int kFullBytes = 640 * 480;  // 307200
  static constexpr int kHalfBytes = 320 * 240;  // 76800
  static constexpr int kTrailerBytes = 64;
  static constexpr uint32_t kControlTimeoutMs = 1000;
  static constexpr uint32_t kOnePipeTimeoutMs = 3000;
  static constexpr uint32_t kTwoPipeTimeoutMs = 5000;

  // `clock` times the module's answers (see SetRequestStop).
  explicit CDkU400Tq(
      WindowHandle owner,
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
      platform::Clock& clock = platform::SystemClock());
  ~CDkU400Tq();
  CDkU400Tq(const CDkU400Tq&) = delete;
  CDkU400Tq& operator=(const CDkU400Tq&) = delete;

  [[nodiscard]] int Open(int index);
  int Close();

  // One frame of the capture mode's size into `buffer` of `size` bytes, which
  // must hold the pixels and the trailer after them (n + 64); the pixels come
  // first. 1 for a whole frame with a good trailer text after a frame request
  // the module took (the counter is then written), 0 otherwise.
  [[nodiscard]] int ReadFrame(uint8_t* buffer, size_t size, uint32_t* counter);

  [[nodiscard]] int SetSensorOn(int on);
  [[nodiscard]] int WriteRegister(uint8_t reg, uint8_t value);
  [[nodiscard]] int ReadDeviceInfo(uint8_t* info);         // 2 bytes
  [[nodiscard]] int WriteDeviceInfo(const uint8_t* info);  // 2 bytes
  [[nodiscard]] int ReadIdBlock(uint8_t* block);           // 32 bytes
  [[nodiscard]] int WriteIdBlock(const uint8_t* block);    // 32 bytes
  [[nodiscard]] int RequestCB(int a, int b);
  [[nodiscard]] int RequestCD();
  [[nodiscard]] int RequestD3();
  [[nodiscard]] int ReadUsbSpeed(uint8_t* answer);
  // Request 0xD4; the capture mode follows `mode` whether or not the module
  // took it. 0 either way (SetCaptureMode reports the request).
  int SetWindow(int x, int y, int width, int height, int exposure, int mode);
  [[nodiscard]] int SetExposure(int value);
  // The full window for mode 1, else the half window: 1 when the module took
  // the register writes and the window.
  [[nodiscard]] int SetCaptureMode(int mode);

  int device_count() const { return device_count_; }
  int capture_mode() const { return capture_mode_; }
  int high_speed() const { return high_speed_; }
  bool IsOpen() const { return device_->IsOpen(); }
  const char* GetDevicePath() const { return device_->DevPath().c_str(); }
  DeviceHandle GetDeviceHandle() const { return device_->DevHandle(); }
  // Whether the open module has left: a transfer failed because it was no
  // longer there. It stays so until the next Open or Close.
  bool DeviceGone() const { return gone_; }
  // The owner's check whether its capture is to end (empty: never): while
  // the module answers late and it says so, control requests are refused at
  // once (RequestGate).
  void SetRequestStop(camera_module::RequestGate::Stop stop) { gate_.SetStop(std::move(stop)); }

 private:
  bool Usable() const { return device_count_ != 0 && device_->IsOpen(); }
  [[nodiscard]] int Control(bool in, uint8_t request, uint8_t* data, int length);
  [[nodiscard]] int Write(camera_module::Request request, std::span<const uint8_t> data);
  // Request 0xD4 of `window`, and the capture mode it asks for: the
  // request's 1 or 0.
  [[nodiscard]] int SendWindow(const camera_module::Window& window);
  // Both halves at once; the moved byte counts and the second pipe's success.
  [[nodiscard]] bool ReadTwoPipes(int n, long* first, long* second);
  // Waits for `xfer` on `ep` to end and collects it into `buffer` (`length`:
  // the bytes moved); a pipe that timed out is aborted. True when it
  // completed.
  [[nodiscard]] bool Collect(platform::usb::CCyUSBEndPoint& ep, platform::usb::AsyncTransfer* xfer,
                             uint8_t* buffer, long& length);
  // Notes a failed transfer on `ep`: the module is gone when the driver said so.
  void NoteFailure(const platform::usb::CCyUSBEndPoint& ep);

  std::unique_ptr<platform::usb::CCyUSBDevice> device_;
  int device_count_ = 0;
  int capture_mode_ = 1;
  int high_speed_ = 1;
  bool gone_ = false;
  std::vector<uint8_t> first_pipe_;   // half a frame and the trailer
  std::vector<uint8_t> second_pipe_;  // half a frame
  camera_module::RequestGate gate_;
};

}  // namespace transport
