// CameraModuleTransport: what the transports of the type-3 and type-4
// scanners share on top of CDkUSmartUSB: the camera module's vendor requests,
// the link-speed answer that picks the frame timeouts, and the frame read with
// its request retries and bad-frame limit. Each model's transport supplies its
// raw row layout and product id and reacts to bad frames in its own hooks.
//
// Raw frames come on the second bulk pipe as 480 rows of `row_bytes`, the 640
// image pixels at `first_pixel` in each row, then the 64-byte trailer as a
// second read.
//
// ReadFrame gives 0 after more than 50 refused frame requests or five bad
// frames; the bad-frame count carries from one call to the next, so a module
// that keeps failing is given up on sooner. A module that has left
// (DeviceGone) is not asked again. A caller's stop check, asked
// before every retry, ends the retries sooner: a refused request that took
// its whole timeout must not be tried fifty times over once the capture it
// serves is to end, while requests refused at once keep their retries. After
// a request that waited out its timeout the check is asked before the first
// request of a read too.
//
// device_hanging() tells whether the last control request was answered, or
// failed, only after kSlowFailureMs or more: the device lets requests wait
// out their timeouts, or answers them late. A model whose capture ends on
// such a device leaves out the requests of its way out (each would wait as
// long), while one refused at once is still worth the off request. The
// control requests pass a RequestGate: with the model's stop check
// (SetRequestStop) they are refused at once while the device is slow and the
// capture is to end, so a late device holds a capture no longer than the one
// request under way when it was to end.
//
// Thread-safety: frame reads and requests run on one thread (the model's);
// what a model reads beside them on another thread goes through the
// thread-safe CDkUSmartUSB (BulkRead1) and atomics of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/clock.h"
#include "transport/camera_module/frame_trailer_check.h"
#include "transport/camera_module/protocol.h"
#include "transport/camera_module/request_gate.h"
#include "transport/dk_usmart_usb.h"

namespace transport {

struct RawFrameLayout {
  int row_bytes = 0;    // bytes of one raw row
  int first_pixel = 0;  // offset of the first image pixel in a raw row
  static constexpr int kRows = 480;
  int frame_bytes() const { return row_bytes * kRows; }
};

class CameraModuleTransport : public CDkUSmartUSB {
 public:
  static constexpr int kImageWidth = 640, kImageHeight = 480;
  static constexpr int kImageBytes = kImageWidth * kImageHeight;  // 307200
  static constexpr int kMaxRequestRetries = 50;
  static constexpr int kMaxFrameFailures = 4;
  static constexpr int kGoodFramesToForgive = 10;
  // Raw link-speed answers: 1 short frame timeouts, 0 long; others read nothing.
  static constexpr int kShortTimeoutMs = 200, kLongTimeoutMs = 6000, kResyncTimeoutMs = 500;
  // Half the shortest control timeout of the back ends (1 s): a refusal
  // comes far sooner, a request left unanswered no sooner.
  static constexpr platform::Millis kSlowFailureMs = camera_module::RequestGate::kSlowMs;

  // Asked before each retry of a frame read: true once the read is to give
  // up (the capture was aborted or its time is up). An empty one never is.
  using RetryStop = std::function<bool()>;

  ~CameraModuleTransport() override;

  int Close() override;
  [[nodiscard]] int ControlRead(uint8_t request, uint8_t* buffer, int length) override;
  [[nodiscard]] int ControlWrite(uint8_t request, const uint8_t* data, int length) override;

  // One 640 x 480 image (kImageBytes) with request retries and bad-frame
  // retries; `elapsed_ms` (may be null) the time of the last raw read.
  [[nodiscard]] int ReadFrame(uint8_t* image, int* elapsed_ms, const RetryStop& stop = {});
  // Whether the last control request that went out was answered, or failed,
  // after kSlowFailureMs or more (false before any).
  bool device_hanging() const { return gate_.slow(); }
  // The owner's check whether its capture is to end (empty: never): the
  // control requests to a slow device are refused while it says so.
  void SetRequestStop(camera_module::RequestGate::Stop stop) { gate_.SetStop(std::move(stop)); }
  // One raw frame and its trailer into `image`: a FrameReadResult.
  [[nodiscard]] camera_module::FrameReadResult ReadFrameData(uint8_t* image, int* elapsed_ms);

  [[nodiscard]] int WriteRegister(uint8_t reg, uint8_t value);
  [[nodiscard]] int ReadUsbSpeed(uint8_t* answer);
  [[nodiscard]] int ReadDeviceInfo(uint8_t* info);         // 2 bytes
  [[nodiscard]] int WriteDeviceInfo(const uint8_t* info);  // 2 bytes
  [[nodiscard]] int ReadIdBlock(uint8_t* block);           // 32 bytes
  [[nodiscard]] int WriteIdBlock(const uint8_t* block);    // 32 bytes

  int high_speed() const { return high_speed_; }
  int capture_enabled() const { return capture_enabled_; }
  int link_answer() const { return link_answer_; }
  int request_retries() const { return request_retries_; }
  int frame_failures() const { return frame_failures_; }
  int good_frames() const { return good_frames_; }
  // The trailer of the last raw frame read.
  const uint8_t* trailer() const { return trailer_.data(); }

 protected:
  CameraModuleTransport(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                        platform::Clock& clock, RawFrameLayout layout);

  // Sends a vendor request with its data stage: 1 when the module took it.
  [[nodiscard]] int Send(camera_module::Request request, std::span<const uint8_t> data);
  // Whether frames may be read at all (type 3 asks for a present device).
  virtual bool FramesAvailable() { return true; }
  // Hooks of the frame read, on the reading thread.
  virtual void OnTrailerMismatch(const uint8_t* /*trailer*/) {}
  virtual void OnStatusError(camera_module::FrameReadResult /*result*/) {}
  virtual void OnRequestRetry(int /*count*/) {}
  // A bad frame, before it is counted; then, unless the call gives up, the
  // retry with the count after the wait.
  virtual void OnFrameFailed() {}
  virtual void OnFrameRetry(int /*count*/) {}
  virtual void OnGoodFrame(const uint8_t* /*image*/) {}

  platform::Clock& clock_;
  int high_speed_ = 1;
  int capture_enabled_ = 1;
  uint8_t link_answer_ = 0;

 private:
  // Sends the frame request until it is taken; false after too many
  // refusals or once `stop` asks before a retry.
  [[nodiscard]] bool RequestFrame(const RetryStop& stop);
  void CountGoodFrame();

  const RawFrameLayout layout_;
  std::vector<uint8_t> frame_;  // raw frame and trailer
  std::vector<uint8_t> trailer_;
  int request_retries_ = 0;
  int frame_failures_ = 0;
  int good_frames_ = 0;
  camera_module::RequestGate gate_;
};

}  // namespace transport
