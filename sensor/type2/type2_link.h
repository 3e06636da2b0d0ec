// Type2Link: the operations the type-2 model uses of its transport, so one
// model drives either CDkU400Tq (vendor library) or CDkU400Tq98 (EZ-USB
// device files of the Windows 9x family); the two offer the same operations
// but are not one family. The model picks one for its life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/usb/process_usb_host.h"
#include "sensor/camera_module/camera_module_link.h"
#include "transport/camera_module/dk_u400_tq.h"
#include "transport/camera_module/dk_u400_tq98.h"

namespace sensor::type2 {

// The camera-module link and the type-2 module's own requests.
class Type2Link : public camera_module::CameraModuleLink {
 public:
  [[nodiscard]] virtual int Open(int index) = 0;
  virtual int device_count() const = 0;
  [[nodiscard]] virtual int ReadFrame(uint8_t* buffer, size_t size, uint32_t* counter) = 0;
  [[nodiscard]] virtual int WriteRegister(uint8_t reg, uint8_t value) = 0;
  [[nodiscard]] virtual int RequestCB(int a, int b) = 0;
  [[nodiscard]] virtual int RequestCD() = 0;
  [[nodiscard]] virtual int RequestD3() = 0;
  [[nodiscard]] virtual int ReadUsbSpeed(uint8_t* answer) = 0;
  [[nodiscard]] virtual int SetExposure(int value) = 0;
  [[nodiscard]] virtual int SetCaptureMode(int mode) = 0;
};

// The vendor-library transport, or with `windows9x` the EZ-USB one.
std::unique_ptr<Type2Link> MakeType2Link(bool windows9x, transport::WindowHandle owner,
                                         std::shared_ptr<platform::usb::DeviceManager> manager,
                                         platform::Clock& clock);

}  // namespace sensor::type2
