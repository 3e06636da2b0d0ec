/*
 * Adapts a link interface to the sensor model: calls are forwarded to model_, or straight to its
 * transport for opening, closing and device identity. The adapter keeps no state of its own here,
 * so status queries report what the model's flags, ring and acquisition thread hold at that
 * moment. Streaming calls depend on the model's mode, since a running preview blocks a stream
 * start.
 */
#include "sensor/type6/type6_link.h"

#include "sensor/type6/velmora_sensor6.h"

namespace sensor::type6 {
namespace {

constexpr int kLinkIdBlockBytes = 32;
constexpr int kLinkDeviceInfoBytes = 2;

}  // namespace

// Only a transport result of exactly 1 counts as open; any other value, negative ones included,
// becomes 0.
int Type6Link::Open(int index) { return model_.transport_->Open(index, kProductId) == 1 ? 1 : 0; }

int Type6Link::Close() { return model_.transport_->Close(); }

int Type6Link::ReadUsbSpeed() {
  // This model does not use the answer.
  uint8_t speed = 0;
  (void)model_.VendorRead(request::kUsbSpeed.code, &speed, 1);
  // The caller gets the status of this second read; the speed byte itself is dropped.
  return model_.VendorRead(request::kUsbSpeed.code, &speed, 1);
}

int Type6Link::ReadEeprom(int address, uint8_t* buffer, int length) {
  // Addresses must lie in 0 to 255: the cast keeps the low eight bits, so 256 would read from
  // address 0.
  return model_.ReadEeprom(static_cast<uint8_t>(address), buffer, length);
}

void Type6Link::SetSensitivityIndex(int level) { model_.acquisition_sensitivity_.store(level); }

int Type6Link::SetSensorFlags(const frame_pair::SensorFlags& flags) {
  return model_.SetSensorFlags(flags);
}

int Type6Link::ReadDeviceInfo(uint8_t* buffer) {
  return model_.VendorRead(request::kReadInfo.code, buffer, kLinkDeviceInfoBytes);
}

int Type6Link::WriteDeviceInfo(const uint8_t* info) {
  return model_.GuardedWrite(request::kWriteInfo.code, info, kLinkDeviceInfoBytes);
}

// The caller's block must have room for 32 bytes, as no length is passed in.
int Type6Link::ReadIdBlock(uint8_t* block) {
  return model_.VendorRead(request::kReadIdBlock.code, block, kLinkIdBlockBytes);
}

int Type6Link::WriteIdBlock(const uint8_t* block) {
  return model_.GuardedWrite(request::kWriteIdBlock.code, block, kLinkIdBlockBytes);
}

const char* Type6Link::GetDevicePath() { return model_.transport_->GetDevicePath(); }

int64_t Type6Link::GetDeviceHandle() {
  return static_cast<int64_t>(model_.transport_->GetDeviceHandle());
}

int Type6Link::CaptureFrame(uint8_t* frame, int* finger) {
  return model_.CaptureSingle(frame, finger, /*at_start=*/false);
}

// The stop check is ignored, so it cannot cut this capture short.
int Type6Link::CaptureFrameForStream(uint8_t* frame, int* finger, const StopCheck&) {
  return model_.CaptureSingle(frame, finger, /*at_start=*/true);
}

int Type6Link::StartStreamThread() {
  // Beside a running preview the device stays in preview mode: no stream thread could start.
  if (model_.Previewing()) return 0;
  // The mode is written even when a thread already runs, and its result is ignored, so success
  // depends on the thread alone.
  const uint8_t on = 1;
  (void)model_.VendorWrite(request::kStreamMode.code, &on, 1);
  // A stream thread that runs already goes on with its stream.
  if (model_.AcquisitionRunning()) return 1;
  return model_.StartStreamThread() ? 1 : 0;
}

int Type6Link::StopStreamThread() {
  model_.StopStreamThread();
  return 1;
}

bool Type6Link::CaptureThreadRunning() { return model_.AcquisitionRunning(); }

bool Type6Link::ControlFailing() { return model_.last_request_failed_.load(); }

bool Type6Link::ControlLate() { return model_.last_answer_late_.load(); }

bool Type6Link::HasNewFrame() { return model_.ring_.HasNew(); }

int Type6Link::GetLatestFrame(uint8_t* record) { return model_.GetLatestFramePair(record); }

}  // namespace sensor::type6
