#include "transport/camera_module/camera_module_transport.h"

#include <algorithm>
#include <cstring>

namespace transport {

using camera_module::Code;
using camera_module::FrameReadResult;
using camera_module::Request;

namespace {

constexpr uint32_t kRequestRetryWaitMs = 10;
constexpr uint32_t kFrameRetryWaitMs = 200;
constexpr uint32_t kForgiveWaitMs = 10;

}  // namespace

CameraModuleTransport::CameraModuleTransport(WindowHandle owner,
                                             std::shared_ptr<platform::usb::DeviceManager> manager,
                                             platform::Clock& clock, RawFrameLayout layout)
    : CDkUSmartUSB(owner, 1, std::move(manager)),
      clock_(clock),
      layout_(layout),
      frame_(static_cast<size_t>(layout.frame_bytes()) + camera_module::kTrailerBytes),
      trailer_(camera_module::kTrailerBytes),
      gate_(clock) {}

CameraModuleTransport::~CameraModuleTransport() { CameraModuleTransport::Close(); }

int CameraModuleTransport::Close() {
  // Closing a module always counts as closed: the handle is gone either way.
  (void)CDkUSmartUSB::Close();
  return 1;
}

int CameraModuleTransport::ControlRead(uint8_t request, uint8_t* buffer, int length) {
  return gate_.Pass([&] { return CDkUSmartUSB::ControlRead(request, buffer, length); });
}

int CameraModuleTransport::ControlWrite(uint8_t request, const uint8_t* data, int length) {
  return gate_.Pass([&] { return CDkUSmartUSB::ControlWrite(request, data, length); });
}

int CameraModuleTransport::Send(Request request, std::span<const uint8_t> data) {
  return ControlWrite(Code(request), data.data(), static_cast<int>(data.size())) == 1 ? 1 : 0;
}

int CameraModuleTransport::WriteRegister(uint8_t reg, uint8_t value) {
  return Send(Request::kSetRegister, camera_module::EncodeRegisterWrite(reg, value));
}

int CameraModuleTransport::ReadUsbSpeed(uint8_t* answer) {
  uint8_t byte = 0;
  if (ControlRead(Code(Request::kLinkSpeed), &byte, 1) != 1) return 0;
  high_speed_ = camera_module::DecodeHighSpeed(byte) ? 1 : 0;
  if (answer != nullptr) *answer = byte;
  return 1;
}

int CameraModuleTransport::ReadDeviceInfo(uint8_t* info) {
  if (info == nullptr) return 0;
  return ControlRead(Code(Request::kReadInfo), info, 2) == 1 ? 1 : 0;
}

int CameraModuleTransport::WriteDeviceInfo(const uint8_t* info) {
  if (info == nullptr) return 0;
  return ControlWrite(Code(Request::kWriteInfo), info, 2) == 1 ? 1 : 0;
}

int CameraModuleTransport::ReadIdBlock(uint8_t* block) {
  if (block == nullptr) return 0;
  return ControlRead(Code(Request::kReadId), block, 32) == 1 ? 1 : 0;
}

int CameraModuleTransport::WriteIdBlock(const uint8_t* block) {
  if (block == nullptr) return 0;
  return ControlWrite(Code(Request::kWriteId), block, 32) == 1 ? 1 : 0;
}

FrameReadResult CameraModuleTransport::ReadFrameData(uint8_t* image, int* elapsed_ms) {
  if (elapsed_ms != nullptr) *elapsed_ms = 0;
  std::fill(frame_.begin(), frame_.end(), uint8_t{0});
  if (image == nullptr || !FramesAvailable()) return camera_module::kPixelReadFailed;

  const int raw_bytes = layout_.frame_bytes();
  uint8_t* trailer = frame_.data() + raw_bytes;
  const platform::Millis start = clock_.NowMs();
  // Any other answer leaves the speed unknown: no read is made and the
  // frame counts as failed.
  int timeout = -1;
  if (link_answer_ == 1) timeout = kShortTimeoutMs;
  if (link_answer_ == 0) timeout = kLongTimeoutMs;
  const bool pixels_read = timeout >= 0 && BulkRead2(frame_.data(), raw_bytes, timeout) == 1;
  // A failed pixel read leaves the pipe mid-frame: reading on would take the
  // next frame's pixels for a trailer.
  const bool trailer_read =
      pixels_read && BulkRead2(trailer, camera_module::kTrailerBytes, timeout) == 1;
  if (elapsed_ms != nullptr) *elapsed_ms = static_cast<int>(clock_.NowMs() - start);
  if (!pixels_read) return camera_module::kPixelReadFailed;
  if (!trailer_read) return camera_module::kTrailerReadFailed;
  std::memcpy(trailer_.data(), trailer, camera_module::kTrailerBytes);

  for (int row = 0; row < RawFrameLayout::kRows; ++row) {
    std::memcpy(image + static_cast<size_t>(row) * kImageWidth,
                frame_.data() + static_cast<size_t>(row) * layout_.row_bytes + layout_.first_pixel,
                kImageWidth);
  }
  const std::span<const uint8_t> trailer_bytes(trailer_);
  if (!camera_module::TrailerTextMatches(trailer_bytes)) {
    OnTrailerMismatch(trailer_.data());
    // Out of step with the module: one whole frame with its trailer in one
    // read brings the pipe back to a frame start. Its result is not this
    // frame's: the next frame's read shows whether the pipe is in step again.
    (void)BulkRead2(frame_.data(), static_cast<int>(frame_.size()), kResyncTimeoutMs);
  }
  const FrameReadResult result = camera_module::ClassifyTrailer(trailer_bytes);
  if (result == camera_module::kFrameSensorError || result == camera_module::kFrameStatusError) {
    OnStatusError(result);
  }
  return result;
}

bool CameraModuleTransport::RequestFrame(const RetryStop& stop) {
  // Nor is a first request sent to a device whose last one waited out its
  // timeout, or was answered late, once the caller is to end: it would most
  // likely wait as long.
  if (gate_.slow() && stop && stop()) return false;
  while (Send(Request::kFrame, camera_module::EncodeFrameRequest()) != 1) {
    ++request_retries_;
    OnRequestRetry(request_retries_);
    // A module that has left takes no request again.
    if ((stop && stop()) || DeviceGone()) {
      request_retries_ = 0;
      return false;
    }
    clock_.SleepMs(kRequestRetryWaitMs);
    if (request_retries_ > kMaxRequestRetries) {
      request_retries_ = 0;
      return false;
    }
  }
  request_retries_ = 0;
  return true;
}

void CameraModuleTransport::CountGoodFrame() {
  if (frame_failures_ == 1 || frame_failures_ == 2) {
    frame_failures_ = 0;
  } else if (frame_failures_ >= 3) {
    // After a bad patch the module must prove itself over ten frames before
    // the failures are forgotten.
    if (++good_frames_ >= kGoodFramesToForgive) {
      frame_failures_ = 0;
      clock_.SleepMs(kForgiveWaitMs);
    }
  }
}

int CameraModuleTransport::ReadFrame(uint8_t* image, int* elapsed_ms, const RetryStop& stop) {
  if (elapsed_ms != nullptr) *elapsed_ms = 0;
  if (image == nullptr || !capture_enabled_) return 0;
  for (;;) {
    if (!RequestFrame(stop)) return 0;
    if (ReadFrameData(image, elapsed_ms) == camera_module::kFrameGood) break;
    OnFrameFailed();
    ++frame_failures_;
    good_frames_ = 0;
    if (frame_failures_ > kMaxFrameFailures) {
      frame_failures_ = 0;
      return 0;
    }
    if ((stop && stop()) || DeviceGone()) return 0;
    clock_.SleepMs(kFrameRetryWaitMs);
    OnFrameRetry(frame_failures_);
  }
  CountGoodFrame();
  OnGoodFrame(image);
  return 1;
}

}  // namespace transport
