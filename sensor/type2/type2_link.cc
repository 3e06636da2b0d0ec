#include "sensor/type2/type2_link.h"

namespace sensor::type2 {
namespace {

// Forwards to a transport of either kind; `Forward` names what they share.
template <typename Transport>
class LinkOf : public Type2Link {
 public:
  template <typename... Args>
  explicit LinkOf(Args&&... args) : t_(std::forward<Args>(args)...) {}
  int Open(int index) override { return t_.Open(index); }
  int Close() override { return t_.Close(); }
  int device_count() const override { return t_.device_count(); }
  int ReadFrame(uint8_t* buffer, size_t size, uint32_t* counter) override {
    return t_.ReadFrame(buffer, size, counter);
  }
  int SetSensorOn(int on) override { return t_.SetSensorOn(on); }
  int WriteRegister(uint8_t reg, uint8_t value) override { return t_.WriteRegister(reg, value); }
  int ReadDeviceInfo(uint8_t* info) override { return t_.ReadDeviceInfo(info); }
  int ReadIdBlock(uint8_t* block) override { return t_.ReadIdBlock(block); }
  int WriteIdBlock(const uint8_t* block) override { return t_.WriteIdBlock(block); }
  int RequestCB(int a, int b) override { return t_.RequestCB(a, b); }
  int RequestCD() override { return t_.RequestCD(); }
  int RequestD3() override { return t_.RequestD3(); }
  int ReadUsbSpeed(uint8_t* answer) override { return t_.ReadUsbSpeed(answer); }
  int SetExposure(int value) override { return t_.SetExposure(value); }
  int SetCaptureMode(int mode) override { return t_.SetCaptureMode(mode); }

 protected:
  Transport t_;
};

class CyUsbLink final : public LinkOf<transport::CDkU400Tq> {
 public:
  using LinkOf::LinkOf;
  int WriteDeviceInfo(const uint8_t* info) override { return t_.WriteDeviceInfo(info); }
  const char* GetDevicePath() const override { return t_.GetDevicePath(); }
  int64_t GetDeviceHandle() const override { return t_.GetDeviceHandle(); }
};

class EzUsbLink final : public LinkOf<transport::CDkU400Tq98> {
 public:
  using LinkOf::LinkOf;
  // The EZ-USB module has no device-information write.
  int WriteDeviceInfo(const uint8_t*) override { return 0; }
  const char* GetDevicePath() const override { return ""; }
  int64_t GetDeviceHandle() const override { return transport::kInvalidDeviceHandle; }
};

}  // namespace

std::unique_ptr<Type2Link> MakeType2Link(bool windows9x, transport::WindowHandle owner,
                                         std::shared_ptr<platform::usb::DeviceManager> manager,
                                         platform::Clock& clock) {
  if (windows9x) return std::make_unique<EzUsbLink>(std::move(manager), clock);
  return std::make_unique<CyUsbLink>(owner, std::move(manager));
}

}  // namespace sensor::type2
