#include "transport/camera_module/dk_u400_tq98.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/usb/file_io.h"
#include "transport/camera_module/frame_trailer_check.h"
#include "transport/camera_module/internal/type2_wake_up.h"
#include "transport/camera_module/protocol.h"

namespace transport {

using camera_module::Code;
// The class has a member function of the same name: the requests are named in full.
using ModuleRequest = camera_module::Request;

namespace {

constexpr uint32_t kPollMs = 1;

}  // namespace

CDkU400Tq98::CDkU400Tq98(std::shared_ptr<platform::usb::DeviceManager> manager,
                         platform::Clock& clock)
    : manager_(std::move(manager)),
      clock_(clock),
      frame_(kFullBytes + kTrailerBytes),
      gate_(clock) {
  readers_[0].pipe = 1;
  readers_[0].buffer.resize(kFullBytes + kTrailerBytes);
  readers_[1].pipe = 2;
  readers_[1].buffer.resize(kFullBytes / 2);
}

CDkU400Tq98::~CDkU400Tq98() {
  // Nothing is left to do about a module that refuses these on the way out.
  (void)RequestD3();
  Close();
}

std::string CDkU400Tq98::DevicePath() const {
  return "\\\\.\\Ezusb-" + std::to_string(device_index_);
}

int CDkU400Tq98::Open(int index) {
  int count = 0;
  for (int i = 0; i < kMaxDeviceIndex; ++i) {
    if (manager_->OpenDeviceFile("\\\\.\\Ezusb-" + std::to_string(i)) != nullptr) ++count;
  }
  device_count_ = count;
  if (index < 0 || index >= device_count_ || index >= kMaxDeviceIndex) return 0;
  control_.reset();
  gone_ = false;
  device_index_ = index;
  control_ = manager_->OpenDeviceFile(DevicePath());
  if (control_ == nullptr) return 0;
  camera_module::SendType2WakeUp(*this);
  return 1;
}

void CDkU400Tq98::Stop(Reader& reader) {
  reader.run = false;
  reader.thread.RequestStop();
  reader.thread.Join();
}

int CDkU400Tq98::Close() {
  for (Reader& reader : readers_) Stop(reader);
  control_.reset();
  gone_ = false;
  return 1;
}

int CDkU400Tq98::Request(bool in, uint8_t request, uint8_t* data, int length) {
  if (control_ == nullptr || length < 0 || (length > 0 && data == nullptr)) return 0;
  // The driver wants a fresh control file for every request.
  control_.reset();
  control_ = manager_->OpenDeviceFile(DevicePath());
  if (control_ == nullptr) {
    // The file was there for the last request: its device has left.
    gone_ = true;
    return 0;
  }
  // Direction, vendor type, device recipient, reserved bits, request,
  // padding, value 0, index 0.
  const uint8_t record[platform::usb::kEzusbRecordSize] = {
      static_cast<uint8_t>(in ? 1 : 0), 2, 0, 1, request, 0, 0, 0, 0, 0};
  return gate_.Pass([&] {
    uint32_t returned = 0;
    const bool ok = platform::usb::DeviceIoControl(
        *control_, platform::usb::kIoctlEzusbVendorOrClassRequest, record,
        std::span<uint8_t>(data, static_cast<size_t>(length)), &returned);
    return ok && returned == static_cast<uint32_t>(length) ? 1 : 0;
  });
}

int CDkU400Tq98::Write(ModuleRequest request, std::span<const uint8_t> data) {
  std::vector<uint8_t> copy(data.begin(), data.end());
  return Request(false, Code(request), copy.data(), static_cast<int>(copy.size()));
}

int CDkU400Tq98::SetSensorOn(int on) {
  return Write(ModuleRequest::kSensor, camera_module::EncodeType2SensorSwitch(on));
}
int CDkU400Tq98::WriteRegister(uint8_t reg, uint8_t value) {
  return Write(ModuleRequest::kSetRegister, camera_module::EncodeRegisterWrite(reg, value));
}
int CDkU400Tq98::ReadDeviceInfo(uint8_t* info) {
  return Request(true, Code(ModuleRequest::kReadInfo), info, 2);
}
int CDkU400Tq98::ReadIdBlock(uint8_t* block) {
  return Request(true, Code(ModuleRequest::kReadId), block, 32);
}

int CDkU400Tq98::WriteIdBlock(const uint8_t* block) {
  if (block == nullptr) return 0;
  std::vector<uint8_t> copy(block, block + 32);
  return Request(false, Code(ModuleRequest::kWriteId), copy.data(), 32);
}

int CDkU400Tq98::RequestCB(int a, int b) {
  return Write(ModuleRequest::kCB, camera_module::EncodeRequestCB(a, b));
}
int CDkU400Tq98::RequestCD() { return Write(ModuleRequest::kCD, camera_module::EncodeRequestCD()); }

int CDkU400Tq98::RequestD3() {
  // This module's request has always answered 1, taken or not.
  (void)Write(ModuleRequest::kD3, camera_module::EncodeRequestD3());
  return 1;
}

int CDkU400Tq98::ReadUsbSpeed(uint8_t* answer) {
  uint8_t byte = 0;
  if (Request(true, Code(ModuleRequest::kLinkSpeed), &byte, 1) != 1) return 0;
  high_speed_ = camera_module::DecodeHighSpeed(byte) ? 1 : 0;
  if (answer != nullptr) *answer = byte;
  return 1;
}

int CDkU400Tq98::SendWindow(const camera_module::Window& window) {
  auto p = camera_module::EncodeWindow(window);
  const int sent =
      Request(false, Code(ModuleRequest::kWindow), p.data(), static_cast<int>(p.size()));
  // The frame size follows the mode asked for whether or not the module took
  // it, as it always has.
  capture_mode_ = window.mode;
  return sent;
}

int CDkU400Tq98::SetWindow(int x, int y, int width, int height, int exposure, int mode) {
  // This call has always answered 0, taken or not; SetCaptureMode reports
  // the request's outcome.
  (void)SendWindow(
      {.x = x, .y = y, .width = width, .height = height, .exposure = exposure, .mode = mode});
  return 0;
}

int CDkU400Tq98::SetExposure(int value) {
  int ok = 1;
  for (const camera_module::RegisterWrite w : camera_module::Type2ExposureWrites(value)) {
    ok &= WriteRegister(w.reg, w.value);
  }
  return ok;
}

int CDkU400Tq98::SetCaptureMode(int mode) {
  // The module settles on a frame read before the window changes. The frame is not wanted, so
  // neither is its outcome; it goes to a buffer of its own, as ReadFrame assembles every frame
  // in frame_ and would otherwise copy that buffer onto itself.
  std::vector<uint8_t> settling(frame_.size());
  (void)ReadFrame(settling.data(), settling.size(), nullptr);
  return SendWindow(camera_module::Type2Window(mode, high_speed_ != 0));
}

uint32_t CDkU400Tq98::BulkRead(int pipe, uint8_t* buffer, int length) {
  // Every bulk read opens the device file afresh, as the driver wants.
  std::unique_ptr<platform::usb::DeviceFile> file = manager_->OpenDeviceFile(DevicePath());
  if (file == nullptr) return 0;
  const uint8_t input[4] = {static_cast<uint8_t>(pipe), 0, 0, 0};
  uint32_t returned = 0;
  if (!platform::usb::DeviceIoControl(*file, platform::usb::kIoctlEzusbBulkRead, input,
                                      std::span<uint8_t>(buffer, static_cast<size_t>(length)),
                                      &returned)) {
    return 0;
  }
  return returned;
}

void CDkU400Tq98::ReaderLoop(Reader& reader, std::stop_token stop) {
  while (reader.run.load() && !stop.stop_requested()) {
    if (!reader.request.load()) {
      clock_.SleepMs(kPollMs);
      continue;
    }
    for (;;) {
      const int remaining = reader.remaining.load();
      const int offset = reader.wanted - remaining;
      const int ask = std::min(remaining, kMaxBulkRead);
      const uint32_t got = BulkRead(reader.pipe, reader.buffer.data() + offset, ask);
      ++reader.reads;
      reader.received += static_cast<int>(got);
      // A remainder that fits one read ends the request, as does a read that
      // brings nothing: the caller then finds the frame incomplete.
      if (remaining <= kMaxBulkRead || got == 0) break;
      reader.remaining = remaining - static_cast<int>(got);
    }
    reader.request = false;
  }
}

void CDkU400Tq98::Ask(Reader& reader, int bytes) {
  reader.wanted = std::min<int>(bytes, static_cast<int>(reader.buffer.size()));
  reader.remaining = reader.wanted;
  reader.reads = 0;
  reader.received = 0;
  reader.request = true;
  if (!reader.run.load()) {
    // A reader that ended is joined before it starts again.
    reader.thread.Join();
    reader.run = true;
    reader.thread.Start([this, &reader](std::stop_token stop) { ReaderLoop(reader, stop); },
                        "ezusb-reader");
  }
}

void CDkU400Tq98::WaitFor(Reader& reader, platform::Millis deadline) {
  while (reader.request.load() && clock_.NowMs() < deadline) clock_.SleepMs(kPollMs);
}

int CDkU400Tq98::ReadFrame(uint8_t* buffer, size_t size, uint32_t* counter) {
  bool requested = false;
  for (int attempt = 0; attempt < kFrameRequestAttempts && !requested; ++attempt) {
    requested =
        Write(ModuleRequest::kFrame, camera_module::EncodeType2FrameRequest(capture_mode_)) == 1;
  }
  const int n = capture_mode_ == camera_module::kFullWindowMode ? kFullBytes : kHalfBytes;
  const size_t needed = static_cast<size_t>(n) + kTrailerBytes;
  // Whatever the readers would bring after refused requests is no frame the
  // module was asked for; waiting for it could take the readers' whole time.
  if (buffer == nullptr || size < needed || control_ == nullptr || !requested) return 0;
  std::fill(frame_.begin(), frame_.begin() + static_cast<long>(needed), uint8_t{0});
  const platform::Millis start = clock_.NowMs();
  Reader& first = readers_[0];
  Reader& second = readers_[1];
  bool complete = false;
  if (high_speed_) {
    Ask(first, n + kTrailerBytes);
    WaitFor(first, start + kReaderWaitMs);
    Stop(first);
    complete = Complete(first);
    std::memcpy(frame_.data(), first.buffer.data(), needed);
  } else {
    Ask(first, n / 2 + kTrailerBytes);
    Ask(second, n / 2);
    WaitFor(first, start + kReaderWaitMs);
    WaitFor(second, clock_.NowMs() + kReaderWaitMs);
    Stop(first);
    Stop(second);
    complete = Complete(first) && Complete(second);
    // The readers' buffers hold a whole frame's shares and frame_ a whole frame.
    (void)camera_module::DecodeTwoPipeFrame(first.buffer, second.buffer, static_cast<size_t>(n),
                                            frame_);
  }
  // Buffers are cleared for the next request, so a frame that did not come
  // whole cannot pass with an old trailer.
  std::fill(first.buffer.begin(), first.buffer.end(), uint8_t{0});
  std::fill(second.buffer.begin(), second.buffer.end(), uint8_t{0});
  std::memcpy(buffer, frame_.data(), static_cast<size_t>(n));
  const std::span<const uint8_t> trailer(frame_.data() + n, kTrailerBytes);
  std::memcpy(buffer + n, trailer.data(), kTrailerBytes);
  // A pipe that brought less than its share leaves part of the picture
  // zero: that is no frame, whatever the trailer says.
  if (!complete || !camera_module::TrailerTextMatches(trailer)) return 0;
  if (counter != nullptr) *counter = camera_module::TrailerCounter(trailer).value_or(0);
  return 1;
}

}  // namespace transport
