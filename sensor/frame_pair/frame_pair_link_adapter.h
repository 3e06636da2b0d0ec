// FramePairLinkAdapter: a model's link over its real frame-pair transport (`CDkU600`,
// `CDkU700`), forwarding each shared operation. `Link` is the interface the model uses
// (FramePairLink or a model's extension of it); a model's adapter derives from this one and
// forwards its own requests.
//
// Thread-safety: as the transport.
#pragma once

#include <memory>
#include <utility>

#include "sensor/frame_pair/frame_pair_link.h"

namespace sensor::frame_pair {

template <typename Link, typename Device>
class FramePairLinkAdapter : public Link {
 public:
  explicit FramePairLinkAdapter(std::unique_ptr<Device> device) : device_(std::move(device)) {}

  Device& device() { return *device_; }

  int Open(int index) override { return device_->Open(index); }
  int Close() override { return device_->Close(); }
  int ReadUsbSpeed() override { return device_->ReadUsbSpeed(); }
  int ReadEeprom(int address, uint8_t* buffer, int length) override {
    return device_->ReadEeprom(address, buffer, length);
  }
  void SetSensitivityIndex(int level) override { device_->SetSensitivity(level); }
  int SetSensorFlags(const SensorFlags& f) override {
    return device_->SetSensorFlags(f[0], f[1], f[2], f[3], f[4]);
  }

  int ReadDeviceInfo(uint8_t* buffer) override { return device_->ReadDeviceInfo(buffer); }
  int WriteDeviceInfo(const uint8_t* info) override { return device_->WriteDeviceInfo(info); }
  int ReadIdBlock(uint8_t* block) override { return device_->ReadIdBlock(block); }
  int WriteIdBlock(const uint8_t* block) override { return device_->WriteIdBlock(block); }
  const char* GetDevicePath() override { return device_->GetDevicePath(); }
  int64_t GetDeviceHandle() override { return static_cast<int64_t>(device_->GetDeviceHandle()); }

  int CaptureFrame(uint8_t* frame, int* finger) override {
    return device_->CaptureFrame(frame, finger);
  }
  int CaptureFrameForStream(uint8_t* frame, int* finger,
                            const FramePairLink::StopCheck& stop) override {
    return device_->CaptureFrameForStream(frame, finger, stop);
  }
  void SetCaptureMode(int mode) override { device_->SetStreamStopMode(mode); }
  int StartStreamThread() override { return device_->StartStreamThread(); }
  int StopStreamThread() override { return device_->StopStreamThread(); }
  int StartAutoCaptureThread() override { return device_->StartAutoCaptureThread(); }
  int StopAutoCaptureThread() override { return device_->StopAutoCaptureThread(); }
  bool CaptureThreadRunning() override { return device_->run_flag() != 0; }
  bool ControlFailing() override { return device_->control_failing(); }
  bool ControlLate() override { return device_->control_late(); }
  int GetLatestFrame(uint8_t* record) override { return device_->GetLatestFrame(record); }

 protected:
  std::unique_ptr<Device> device_;
};

}  // namespace sensor::frame_pair
