// DkU600Transport: the type-5 transport seam over the real frame-pair transport `CDkU600`. The
// shared link operations are forwarded by the frame-pair adapter; this one adds the type-5
// requests, keeps the settings pairs in the transport's own fields, and maps the model's capture
// mode onto the capture thread's stop mode (end at the first settled frame, also take the
// multi-exposure set, or stream on).
//
// Thread-safety: as CDkU600; the settings and the stop mode are written only between captures.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/usb/device_manager.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/frame_pair/frame_pair_link_adapter.h"
#include "sensor/type5/type5_transport.h"
#include "sensor/type5/velmora_sensor5.h"
#include "transport/frame_pair/dk_u600.h"

namespace sensor::type5 {

class DkU600Transport final
    : public frame_pair::FramePairLinkAdapter<Type5Transport, transport::CDkU600> {
 public:
  using FramePairLinkAdapter::FramePairLinkAdapter;

  void ApplySensorSettings(const SensorSettingPairs& pairs) override;

  int SetModeCC(int value) override { return device_->SetModeCC(value); }
  int GetModeCC() override { return device_->GetModeCC(); }
  void SetAutoModeCC(int flag) override { device_->SetAutoModeCC(flag); }
  int GetAutoModeCC() override { return device_->GetAutoModeCC(); }
  int IsAutoCaptureSupported() override { return device_->IsAutoCaptureSupported(); }
  int StartC4() override { return device_->StartC4(); }
  int ReadCA(int* first, int* second) override { return device_->ReadCA(first, second); }
  int StopC4() override { return device_->StopC4(); }

  int GetMultiFrameSet(uint8_t* const frames[4], int values[8]) override {
    return device_->GetMultiFrameSet(frames, values);
  }
  bool CroppedWindow() override { return device_->cropped() != 0; }
  int32_t SensorSettingValue() override { return device_->multi_exposure_pair().value; }
};

// The model object for type-5 device `index` among the present ones, on `manager`'s devices (the
// process's device manager by default), registered with `window` for removal notices.
std::unique_ptr<CVelmoraSensor5> CreateVelmoraSensor5(
    int index, platform::usb::WindowHandle window,
    std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager(),
    platform::Clock& transport_clock = platform::SystemClock(),
    platform::Clock& model_clock = platform::SystemClock());

}  // namespace sensor::type5
