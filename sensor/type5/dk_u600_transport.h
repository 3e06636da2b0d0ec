// DkU600Transport: the type-5 transport seam over the real frame-pair transport `CDkU600`. The
// model talks to its device only through `Type5Transport`; this adapter forwards each operation,
// keeps the settings pairs in the transport's own fields, and maps the model's capture mode onto
// the capture thread's stop mode (end at the first settled frame, also take the multi-exposure
// set, or stream on).
//
// Thread-safety: as CDkU600; the settings and the stop mode are written only between captures.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/type5/type5_transport.h"
#include "sensor/type5/velmora_sensor5.h"
#include "transport/frame_pair/dk_u600.h"

namespace sensor::type5 {

class DkU600Transport final : public Type5Transport {
 public:
  explicit DkU600Transport(std::unique_ptr<transport::CDkU600> device);

  transport::CDkU600& device() { return *device_; }

  int Open(int index) override { return device_->Open(index); }
  int Close() override { return device_->Close(); }
  int ReadUsbSpeed() override { return device_->ReadUsbSpeed(); }
  int ReadEeprom(int address, uint8_t* buffer, int length) override {
    return device_->ReadEeprom(address, buffer, length);
  }
  void ApplySensorSettings(const SensorSettingPairs& pairs) override;
  void SetSensitivityIndex(int level) override { device_->SetSensitivity(level); }
  int SetSensorFlags(const std::array<int, 5>& f) override {
    return device_->SetSensorFlags(f[0], f[1], f[2], f[3], f[4]);
  }

  int ReadDeviceInfo(uint8_t* buffer) override { return device_->ReadDeviceInfo(buffer); }
  int WriteDeviceInfo(const uint8_t* info) override { return device_->WriteDeviceInfo(info); }
  int ReadIdBlock(uint8_t* block) override { return device_->ReadIdBlock(block); }
  int WriteIdBlock(const uint8_t* block) override { return device_->WriteIdBlock(block); }

  int SetModeCC(int value) override { return device_->SetModeCC(value); }
  int GetModeCC() override { return device_->GetModeCC(); }
  void SetAutoModeCC(int flag) override { device_->SetAutoModeCC(flag); }
  int GetAutoModeCC() override { return device_->GetAutoModeCC(); }
  int IsAutoCaptureSupported() override { return device_->IsAutoCaptureSupported(); }
  int StartC4() override { return device_->StartC4(); }
  int ReadCA(int* first, int* second) override { return device_->ReadCA(first, second); }
  int StopC4() override { return device_->StopC4(); }
  const char* GetDevicePath() override { return device_->GetDevicePath(); }
  int64_t GetDeviceHandle() override { return device_->GetDeviceHandle(); }

  int CaptureFrame(uint8_t* frame, int* finger) override {
    return device_->CaptureFrame(frame, finger);
  }
  int CaptureFrameForStream(uint8_t* frame, int* finger) override {
    return device_->CaptureFrameForStream(frame, finger);
  }
  void SetCaptureMode(int mode) override { device_->SetStreamStopMode(mode); }
  int StartStreamThread() override { return device_->StartStreamThread(); }
  int StopStreamThread() override { return device_->StopStreamThread(); }
  int StartAutoCaptureThread() override { return device_->StartAutoCaptureThread(); }
  int StopAutoCaptureThread() override { return device_->StopAutoCaptureThread(); }
  bool CaptureThreadRunning() override { return device_->run_flag() != 0; }
  bool ControlFailing() override { return device_->control_failing(); }
  int GetLatestFrame(uint8_t* record) override { return device_->GetLatestFrame(record); }
  int GetMultiFrameSet(uint8_t* const frames[4], int values[8]) override {
    return device_->GetMultiFrameSet(frames, values);
  }
  bool CroppedWindow() override { return device_->cropped() != 0; }
  int32_t SensorSettingValue() override { return device_->multi_exposure_pair().value; }

 private:
  std::unique_ptr<transport::CDkU600> device_;
};

// The model object for type-5 device `index` among the present ones, on `manager`'s devices (the
// process's device manager by default), registered with `window` for removal notices.
std::unique_ptr<CVelmoraSensor5> CreateVelmoraSensor5(
    int index, platform::usb::WindowHandle window,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& transport_clock = platform::SystemClock(),
    platform::Clock& model_clock = platform::SystemClock());

}  // namespace sensor::type5
