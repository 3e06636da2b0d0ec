/*
 * Puts the two USB transports behind the one Type2Link interface, so the model need not know which
 * driver it talks to. LinkOf forwards the calls both transports answer alike, and the two final
 * classes supply the device-information write, path and handle, where they differ. MakeType2Link
 * picks the class once, from the windows9x flag.
 */
#include "sensor/type2/type2_link.h"

namespace sensor::type2 {
namespace {

// Forwards to a transport of either kind; the camera-module link forwards
// what every camera-module transport has.
template <typename Transport>
class LinkOf : public camera_module::LinkOver<Transport, Type2Link> {
 public:
  using camera_module::LinkOver<Transport, Type2Link>::LinkOver;
  int Open(int index) override { return t().Open(index); }
  int device_count() const override { return this->transport_.device_count(); }
  int ReadFrame(uint8_t* buffer, size_t size, uint32_t* counter) override {
    return t().ReadFrame(buffer, size, counter);
  }
  int WriteRegister(uint8_t reg, uint8_t value) override { return t().WriteRegister(reg, value); }
  int RequestCB(int a, int b) override { return t().RequestCB(a, b); }
  int RequestCD() override { return t().RequestCD(); }
  int RequestD3() override { return t().RequestD3(); }
  int ReadUsbSpeed(uint8_t* answer) override { return t().ReadUsbSpeed(answer); }
  int SetExposure(int value) override { return t().SetExposure(value); }
  int SetCaptureMode(int mode) override { return t().SetCaptureMode(mode); }

 protected:
  // The this-> is required: transport_ lives in a base class that depends on the template
  // parameter, where plain lookup does not search.
  Transport& t() { return this->transport_; }
};

class CyUsbLink final : public LinkOf<transport::CDkU400Tq> {
 public:
  using LinkOf::LinkOf;
  int WriteDeviceInfo(const uint8_t* info) override { return t().WriteDeviceInfo(info); }
  const char* GetDevicePath() override { return t().GetDevicePath(); }
  int64_t GetDeviceHandle() override { return t().GetDeviceHandle(); }
};

class EzUsbLink final : public LinkOf<transport::CDkU400Tq98> {
 public:
  using LinkOf::LinkOf;
  // The EZ-USB module has no device-information write.
  int WriteDeviceInfo(const uint8_t*) override { return 0; }
  // Callers get an empty string and the invalid handle here, never a null path, so a path cannot
  // tell two of these modules apart.
  const char* GetDevicePath() override { return ""; }
  int64_t GetDeviceHandle() override { return transport::kInvalidDeviceHandle; }
};

}  // namespace

std::unique_ptr<Type2Link> MakeType2Link(bool windows9x, transport::WindowHandle owner,
                                         std::shared_ptr<platform::usb::DeviceManager> manager,
                                         platform::Clock& clock) {
  // The owner window is not used on this branch; only the CyUsbLink transport takes one. The clock
  // is passed by reference on both.
  if (windows9x) return std::make_unique<EzUsbLink>(std::move(manager), clock);
  return std::make_unique<CyUsbLink>(owner, std::move(manager), clock);
}

}  // namespace sensor::type2
