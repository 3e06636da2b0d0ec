// The three older Quillon models, whose frames come from the HV7131 sensor
// with a 64-byte trailer: CDeviceDkR400 (0x400), CDeviceDkR410 (0x406) and
// CDeviceDkR500 (0x402). They differ only in constant data (quillon_models.h:
// raw geometry, picture window, reads per frame, light byte, orientation,
// request map), so one class does the work and each model is that class over
// its row of the table.
//
// Init reads the serial (a DkR500 whose serial reads 0xFF first is "NaN"),
// then collects the diagnosis files; it returns true whatever happened, so
// Open succeeds whenever the USB device opened. A capture reads one frame
// into the raw work image and delivers it halved, mirrored (and on the
// DkR410 and DkR500 turned upside down).
//
// Thread-safety: as ISDeviceQuillon; the two work images belong to the
// capture worker.
#pragma once

#include <memory>

#include "diag/quillon/is_device_quillon.h"
#include "diag/quillon/quillon_models.h"

namespace diag {

class QuillonTrailerDevice : public ISDeviceQuillon {
 public:
  static constexpr uint32_t kControlInTimeoutMs = 500;
  static constexpr uint32_t kControlOutTimeoutMs = 2000;

  ~QuillonTrailerDevice() override;

  bool Init(int mode) override;
  bool PreCommand(kISDCommand code, CISParamGroup* group) override;
  uint8_t GetRequestCode(int logical) override;
  int ReadImage(CISImage* image, int tries) override;
  // Throws CISException -800: these models keep no constants.
  int GetConstantInt(int index) override;
  int Capture(CISFrameStream* stream, CISThreadFlag* flag) override;

  const quillon::TrailerModel& Model() const { return model_; }

 protected:
  QuillonTrailerDevice(const quillon::TrailerModel& model,
                       std::shared_ptr<platform::usb::DeviceManager> manager);

 private:
  const quillon::TrailerModel& model_;
  CISImage raw_image_;
  CISImage delivered_image_;
};

class CDeviceDkR400 final : public QuillonTrailerDevice {
 public:
  explicit CDeviceDkR400(
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager())
      : QuillonTrailerDevice(quillon::kDkR400Model, std::move(manager)) {}
  // Workers stop before any part of the object goes (they call its
  // overrides).
  ~CDeviceDkR400() override { StopWorkers(); }
};

class CDeviceDkR410 final : public QuillonTrailerDevice {
 public:
  explicit CDeviceDkR410(
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager())
      : QuillonTrailerDevice(quillon::kDkR410Model, std::move(manager)) {}
  // Workers stop before any part of the object goes (they call its
  // overrides).
  ~CDeviceDkR410() override { StopWorkers(); }
};

class CDeviceDkR500 final : public QuillonTrailerDevice {
 public:
  explicit CDeviceDkR500(
      std::shared_ptr<platform::usb::DeviceManager> manager = platform::usb::ProcessDeviceManager())
      : QuillonTrailerDevice(quillon::kDkR500Model, std::move(manager)) {}
  // Workers stop before any part of the object goes (they call its
  // overrides).
  ~CDeviceDkR500() override { StopWorkers(); }
};

}  // namespace diag
