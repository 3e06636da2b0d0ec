// CameraModuleLink: what the camera-module core asks of a model's transport
// (the device-memory requests, the sensor switch, closing), so one core serves
// the type-2 transports over the vendor library or the EZ-USB device files
// and the type-3 and type-4 transports over the dispatcher. A model reaches
// the requests only its module has through the transport the link owns.
//
// LinkOver<Transport> forwards to a transport it owns; SmartUsbLinkOver adds
// the device-information write and the device path and handle that the
// transports on the dispatcher have.
//
// Thread-safety: as the transport's; the model drives it from one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "transport/camera_module/protocol.h"

namespace sensor::camera_module {

using transport::camera_module::kSensorOff;
using transport::camera_module::kSensorOn;

class CameraModuleLink {
 public:
  virtual ~CameraModuleLink() = default;
  [[nodiscard]] virtual int Close() = 0;
  // `on` as the model means it; each transport encodes it for its module.
  [[nodiscard]] virtual int SetSensorOn(int on) = 0;
  [[nodiscard]] virtual int ReadDeviceInfo(uint8_t* info) = 0;  // 2 bytes
  // 0 where the transport has no such request.
  [[nodiscard]] virtual int WriteDeviceInfo(const uint8_t* info) = 0;  // 2 bytes
  [[nodiscard]] virtual int ReadIdBlock(uint8_t* block) = 0;           // 32 bytes
  [[nodiscard]] virtual int WriteIdBlock(const uint8_t* block) = 0;    // 32 bytes
  virtual const char* GetDevicePath() = 0;
  virtual int64_t GetDeviceHandle() = 0;
  // Whether the transport found the module gone (a transfer failed because
  // it was no longer there); false where it cannot tell.
  [[nodiscard]] virtual bool DeviceGone() { return false; }
  // The model's check whether its capture is to end: while the module
  // answers late and it says so, the transport refuses further requests at
  // once (transport::camera_module::RequestGate). Nothing where the link
  // cannot tell the module's pace.
  virtual void SetRequestStop(std::function<bool()> /*stop*/) {}
};

// Forwards the requests every camera-module transport has to `Transport`.
template <typename Transport, typename Interface = CameraModuleLink>
class LinkOver : public Interface {
 public:
  template <typename... Args>
  explicit LinkOver(Args&&... args) : transport_(std::forward<Args>(args)...) {}

  Transport& transport() { return transport_; }

  int Close() override { return transport_.Close(); }
  int SetSensorOn(int on) override { return transport_.SetSensorOn(on); }
  int ReadDeviceInfo(uint8_t* info) override { return transport_.ReadDeviceInfo(info); }
  int ReadIdBlock(uint8_t* block) override { return transport_.ReadIdBlock(block); }
  int WriteIdBlock(const uint8_t* block) override { return transport_.WriteIdBlock(block); }
  bool DeviceGone() override { return transport_.DeviceGone(); }
  void SetRequestStop(std::function<bool()> stop) override {
    transport_.SetRequestStop(std::move(stop));
  }

 protected:
  Transport transport_;
};

// A transport on the dispatcher (types 3 and 4): the device-information write
// and the opened device's path and handle too.
template <typename Transport>
class SmartUsbLinkOver final : public LinkOver<Transport> {
 public:
  using LinkOver<Transport>::LinkOver;
  int WriteDeviceInfo(const uint8_t* info) override {
    return this->transport_.WriteDeviceInfo(info);
  }
  const char* GetDevicePath() override { return this->transport_.GetDevicePath(); }
  int64_t GetDeviceHandle() override { return this->transport_.GetDeviceHandle(); }
};

}  // namespace sensor::camera_module
