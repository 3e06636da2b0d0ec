#include "transport/camera_module/dk_u400_tq.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "transport/camera_module/frame_trailer_check.h"
#include "transport/camera_module/internal/type2_wake_up.h"
#include "transport/camera_module/protocol.h"
#include "transport/scanner_ids.h"

namespace transport {

using platform::usb::AsyncTransfer;
using platform::usb::CCyControlEndPoint;
using platform::usb::CCyUSBEndPoint;

using camera_module::Code;
using camera_module::Request;

namespace {

constexpr int kFirstPipeEntry = 2, kSecondPipeEntry = 3;

}  // namespace

CDkU400Tq::CDkU400Tq(WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
                     platform::Clock& clock)
    : device_(std::make_unique<platform::usb::CCyUSBDevice>(std::move(manager), owner,
                                                            platform::usb::kGuidCyUsb, true)),
      first_pipe_(kFullBytes / 2 + kTrailerBytes),
      second_pipe_(kFullBytes / 2),
      gate_(clock) {
  // The library opens member 0 on creation; the transport starts closed.
  device_->Close();
  device_count_ = device_->DeviceCount();
}

CDkU400Tq::~CDkU400Tq() { Close(); }

int CDkU400Tq::Open(int index) {
  device_count_ = device_->DeviceCount();
  if (index < 0 || index >= device_count_ || index >= kMaxDeviceIndex) return 0;
  device_->Close();
  gone_ = false;
  if (!device_->Open(static_cast<uint8_t>(index))) return 0;
  if (device_->VendorID() != kScannerVendorId || device_->ProductID() != kProductType2) {
    device_->Close();
    return 0;
  }
  camera_module::SendType2WakeUp(*this);
  return 1;
}

int CDkU400Tq::Close() {
  device_->Close();
  gone_ = false;
  return 1;
}

void CDkU400Tq::NoteFailure(const platform::usb::CCyUSBEndPoint& ep) {
  if (ep.last_status() == platform::usb::TransferStatus::kNoDevice) gone_ = true;
}

int CDkU400Tq::Control(bool in, uint8_t request, uint8_t* data, int length) {
  if (!Usable() || length < 0 || (length > 0 && data == nullptr)) return 0;
  CCyControlEndPoint* ep = device_->ControlEndPt();
  if (ep == nullptr) return 0;
  ep->target = CCyControlEndPoint::Target::kDevice;
  ep->req_type = CCyControlEndPoint::ReqType::kVendor;
  ep->req_code = request;
  ep->value = in ? 2 : 1;
  ep->index = in ? 8 : 0;
  ep->SetTimeout(kControlTimeoutMs);
  return gate_.Pass([&] {
    long n = length;
    const bool ok = in ? ep->Read(data, n) : ep->Write(data, n);
    if (!ok) NoteFailure(*ep);
    return ok && n == length ? 1 : 0;
  });
}

int CDkU400Tq::Write(Request request, std::span<const uint8_t> data) {
  std::vector<uint8_t> copy(data.begin(), data.end());
  return Control(false, Code(request), copy.data(), static_cast<int>(copy.size()));
}

int CDkU400Tq::SetSensorOn(int on) {
  return Write(Request::kSensor, camera_module::EncodeType2SensorSwitch(on));
}

int CDkU400Tq::WriteRegister(uint8_t reg, uint8_t value) {
  return Write(Request::kSetRegister, camera_module::EncodeRegisterWrite(reg, value));
}

int CDkU400Tq::ReadDeviceInfo(uint8_t* info) {
  return Control(true, Code(Request::kReadInfo), info, 2);
}

int CDkU400Tq::WriteDeviceInfo(const uint8_t* info) {
  if (info == nullptr) return 0;
  uint8_t copy[2] = {info[0], info[1]};
  return Control(false, Code(Request::kWriteInfo), copy, 2);
}

int CDkU400Tq::ReadIdBlock(uint8_t* block) {
  return Control(true, Code(Request::kReadId), block, 32);
}

int CDkU400Tq::WriteIdBlock(const uint8_t* block) {
  if (block == nullptr) return 0;
  std::vector<uint8_t> copy(block, block + 32);
  return Control(false, Code(Request::kWriteId), copy.data(), 32);
}

int CDkU400Tq::RequestCB(int a, int b) {
  return Write(Request::kCB, camera_module::EncodeRequestCB(a, b));
}

int CDkU400Tq::RequestCD() { return Write(Request::kCD, camera_module::EncodeRequestCD()); }

int CDkU400Tq::RequestD3() { return Write(Request::kD3, camera_module::EncodeRequestD3()); }

int CDkU400Tq::ReadUsbSpeed(uint8_t* answer) {
  uint8_t byte = 0;
  const int ok = Control(true, Code(Request::kLinkSpeed), &byte, 1);
  if (ok != 1) return 0;
  high_speed_ = camera_module::DecodeHighSpeed(byte) ? 1 : 0;
  if (answer != nullptr) *answer = byte;
  return 1;
}

int CDkU400Tq::SendWindow(const camera_module::Window& window) {
  auto p = camera_module::EncodeWindow(window);
  const int sent = Control(false, Code(Request::kWindow), p.data(), static_cast<int>(p.size()));
  // The frame size follows the mode asked for whether or not the module took
  // it, as it always has.
  capture_mode_ = window.mode;
  return sent;
}

int CDkU400Tq::SetWindow(int x, int y, int width, int height, int exposure, int mode) {
  // This call has always answered 0, taken or not; SetCaptureMode reports
  // the request's outcome.
  (void)SendWindow(
      {.x = x, .y = y, .width = width, .height = height, .exposure = exposure, .mode = mode});
  return 0;
}

int CDkU400Tq::SetExposure(int value) {
  int ok = 1;
  for (const camera_module::RegisterWrite w : camera_module::Type2ExposureWrites(value)) {
    ok &= WriteRegister(w.reg, w.value);
  }
  return ok;
}

int CDkU400Tq::SetCaptureMode(int mode) {
  // Every write is sent even after a refusal, as the module has always been
  // driven; the result says whether all were taken.
  int ok = WriteRegister(0x30, 5);
  for (uint8_t reg : {0x31, 0x32, 0x33}) ok &= WriteRegister(reg, 32);
  ok &= SendWindow(camera_module::Type2Window(mode, high_speed_ != 0));
  return ok;
}

bool CDkU400Tq::ReadTwoPipes(int n, long* first, long* second) {
  CCyUSBEndPoint* ep1 = device_->EndPoints(kFirstPipeEntry);
  CCyUSBEndPoint* ep2 = device_->EndPoints(kSecondPipeEntry);
  *first = *second = 0;
  if (ep1 == nullptr || ep2 == nullptr || !ep1->is_in() || !ep2->is_in()) return false;
  const long first_length = n / 2 + kTrailerBytes, second_length = n / 2;
  // Each transfer carries the time-out to the module and ends by itself
  // when the module is silent that long, so only the module's own time
  // counts. A timed wait here would also count the time a busy machine takes
  // to run the transfers' threads, and abort a sound module's frame.
  AsyncTransfer* a = ep1->BeginDataXfer(first_pipe_.data(), first_length, kTwoPipeTimeoutMs);
  AsyncTransfer* b = ep2->BeginDataXfer(second_pipe_.data(), second_length, kTwoPipeTimeoutMs);
  long moved1 = first_length, moved2 = second_length;
  if (a != nullptr) (void)Collect(*ep1, a, first_pipe_.data(), moved1);
  const bool second_ok = b != nullptr && Collect(*ep2, b, second_pipe_.data(), moved2);
  *first = a != nullptr ? moved1 : 0;
  *second = b != nullptr ? moved2 : 0;
  return second_ok;
}

bool CDkU400Tq::Collect(CCyUSBEndPoint& ep, AsyncTransfer* xfer, uint8_t* buffer, long& length) {
  if (ep.FinishDataXfer(buffer, length, xfer)) return true;
  // A pipe whose module stayed silent is aborted, so no request of this
  // frame is left on it when the next frame begins.
  if (ep.last_status() == platform::usb::TransferStatus::kTimeout) ep.Abort();
  NoteFailure(ep);
  return false;
}

int CDkU400Tq::ReadFrame(uint8_t* buffer, size_t size, uint32_t* counter) {
  const int requested =
      Write(Request::kFrame, camera_module::EncodeType2FrameRequest(capture_mode_));
  const int n = capture_mode_ == camera_module::kFullWindowMode ? kFullBytes : kHalfBytes;
  const size_t needed = static_cast<size_t>(n) + kTrailerBytes;
  // The frame is written with its trailer after the pixels: a buffer sized
  // for the pixels alone would be overrun.
  if (buffer == nullptr || size < needed) return 0;
  std::memset(buffer, 0, needed);
  // Whatever comes after a refused request is no frame the module was asked
  // for (at best an old one still in the pipe).
  if (!Usable() || requested != 1) return 0;

  bool ok = false;
  long received = 0;
  if (high_speed_) {
    CCyUSBEndPoint* ep = device_->EndPoints(kFirstPipeEntry);
    if (ep == nullptr || !ep->is_in()) return 0;
    ep->SetXferSize(static_cast<long>(needed));
    ep->SetTimeout(kOnePipeTimeoutMs);
    received = static_cast<long>(needed);
    ok = ep->XferData(buffer, received);
    if (!ok) NoteFailure(*ep);
  } else {
    long first = 0, second = 0;
    ok = ReadTwoPipes(n, &first, &second);
    received = first + second;
    // The buffer holds the frame and its trailer (checked above).
    (void)camera_module::DecodeTwoPipeFrame(first_pipe_, second_pipe_, static_cast<size_t>(n),
                                            std::span<uint8_t>(buffer, needed));
  }
  if (received != static_cast<long>(needed)) return 0;
  const std::span<const uint8_t> trailer(buffer + n, kTrailerBytes);
  if (!camera_module::TrailerTextMatches(trailer)) return 0;
  if (counter != nullptr) *counter = camera_module::TrailerCounter(trailer).value_or(0);
  return ok ? 1 : 0;
}

}  // namespace transport
