#include "sensor/camera_module/camera_module_sensor.h"

#include <algorithm>
#include <cstring>

namespace sensor::camera_module {

CameraModuleSensor::CameraModuleSensor(platform::Clock& clock,
                                       std::unique_ptr<CameraModuleLink> link,
                                       const CameraModuleTraits& traits)
    : CFingerprintSensor(clock),
      traits_(traits),
      sensitivity_(traits.default_sensitivity),
      link_(std::move(link)) {
  // A module that answers late must not hold a capture past its timeout or
  // an abort for every request the capture still had in mind: once the
  // capture is to end, the transport sends such a module nothing more. Only
  // while a capture runs: the finger test and the way out of a capture that
  // ended talk to it as before.
  link_->SetRequestStop([this] { return CaptureRunning() && CaptureShouldStop(); });
}

CameraModuleSensor::~CameraModuleSensor() { SwitchOffAndClose(); }

int CameraModuleSensor::OpenWithDefaults(int index) {
  const int opened = OpenDevice(index);
  SetSensitivity(traits_.default_sensitivity);
  SetBrightness(kDefaultBrightness);
  return opened;
}

void CameraModuleSensor::SwitchOffAndClose() {
  if (device_index_ == -1) return;
  device_index_ = -1;
  // Nothing is left to do about a device that refuses these on the way out.
  (void)link_->SetSensorOn(kSensorOff);
  (void)link_->Close();
}

int CameraModuleSensor::GetBrightness() {
  return brightness_ >= 0 && brightness_ <= 255 ? brightness_ : -1;
}

int CameraModuleSensor::GetSensitivity() {
  return sensitivity_ >= 0 && sensitivity_ <= 7 ? sensitivity_ : -1;
}

int CameraModuleSensor::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (buffer == nullptr || length < 2 || !Usable()) return 0;
  return link_->ReadDeviceInfo(buffer) == 1 ? 1 : 0;
}

int CameraModuleSensor::ReadSerial(char* buffer, int length) {
  if (buffer == nullptr || length <= 0 || !Usable()) return 0;
  uint8_t block[32] = {};
  const int ok = link_->ReadIdBlock(block);
  std::memcpy(buffer, block, static_cast<size_t>(std::min(length, 32)));
  return ok == 1 ? 1 : 0;
}

int CameraModuleSensor::WriteIdBlock(const uint8_t* block) {
  if (block == nullptr || !Usable()) return 0;
  return link_->WriteIdBlock(block) == 1 ? 1 : 0;
}

int CameraModuleSensor::WriteDeviceInfo(const uint8_t* info, int length) {
  if (info == nullptr || length < 2 || !Usable()) return 0;
  return link_->WriteDeviceInfo(info) == 1 ? 1 : 0;
}

int CameraModuleSensor::GetNextFrame(uint8_t** image, void*, int* width, int* height,
                                     int* finger_on, int* model_flag, int* stop, uint8_t* copy) {
  if (image != nullptr) *image = nullptr;
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (finger_on != nullptr) *finger_on = 0;
  if (stop != nullptr) *stop = 0;
  const CameraFrameStep step = StepCameraFrame(model_flag, copy);
  if (step.image != nullptr) {
    if (image != nullptr) *image = step.image;
    if (width != nullptr) *width = step.width;
    if (height != nullptr) *height = step.height;
  }
  // A count left as it was on a repeated frame still stands for the frame before: the frame
  // itself is no finger's (a stream on a frozen sensor stops flagging at once).
  if (finger_on != nullptr) *finger_on = step.finger_on && !step.repeated ? 1 : 0;
  // A module that has left brings no frame again: the capture ends now, not at its timeout (a
  // capture without one would never end), whether or not a removal notice reaches its owner.
  const bool gone = !step.read && link_->DeviceGone();
  if (stop != nullptr) *stop = gone || CaptureShouldStop() ? 1 : 0;
  return step.read ? 1 : 0;
}

const char* CameraModuleSensor::GetDevicePath() { return link_->GetDevicePath(); }

int64_t CameraModuleSensor::GetDeviceHandle() { return link_->GetDeviceHandle(); }

}  // namespace sensor::camera_module
