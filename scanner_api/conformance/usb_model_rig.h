// UsbModelRig: a model on the simulated bus (types 1-7 and 32), made by its
// registry entry's factory, on its virtual scanner made by the
// simulator registry and plugged into a private simulated bus that is also
// the process's USB host (so the model's HID and device-manager lookups
// find it). Faults are the bus's own rules; the model's requests are the
// bus's count of requests. The network scanner can serve its images on the
// loopback interface as well (ServeImagesOverHttp).
#pragma once

#include <memory>
#include <optional>

#include "platform/usb/process_usb_host.h"
#include "platform/usb/simulated_bus.h"
#include "scanner_api/conformance/model_rig.h"
#include "sim/fingerprint/impression.h"
#include "sim/registry/simulator_registry.h"
#include "sim/type32/net_scanner_http_server.h"

namespace scanner_api::conformance {

class UsbModelRig final : public ModelRig {
 public:
  explicit UsbModelRig(const ModelProfile& profile);
  ~UsbModelRig() override;

  bool Open() override;
  void PlaceFinger(bool on) override;
  void ShowPrint(const sim::fingerprint::Impression& print) override;
  bool InjectImageFault(platform::usb::FaultKind fault, int skip, int times) override;
  bool InjectFault(const platform::usb::FaultRule& rule) override;
  bool InjectGarbageAnswers() override;
  bool InjectControlHang() override;
  bool InjectLateAnswers(uint32_t per_mille) override;
  void ClearFaults() override;
  bool FreezeSensor(bool frozen) override;
  bool Unplug() override;
  void Replug() override;
  uint64_t DeviceRequests() const override;
  uint16_t ServeImagesOverHttp() override;
  bool LimitStreamFrames(int frames) override;
  bool ReadFramesAhead(bool on) override;
  // The present network scanner's image server, to play shapes of its image path (null before
  // ServeImagesOverHttp, and for other models).
  sim::type32::NetScannerHttpServer* image_server() const { return http_server_.get(); }

 private:
  std::unique_ptr<sensor::CFingerprintSensor> CreateModel();

  const ModelProfile profile_;
  std::shared_ptr<platform::usb::SimulatedBus> bus_;
  platform::usb::ScopedProcessUsbHost process_host_;
  sim::registry::SimulatorRegistry registry_;
  const sim::registry::SimulatorEntry* entry_ = nullptr;
  std::optional<sim::fingerprint::Impression> print_;
  std::shared_ptr<platform::usb::VirtualDevice> device_;
  platform::usb::DeviceId device_id_ = 0;
  // The present network scanner's image server (it goes with the scanner).
  std::unique_ptr<sim::type32::NetScannerHttpServer> http_server_;
  // Whether the network scanner's image servers read frames ahead (this one and those started
  // after a re-plug: it is how the scanner's image path runs).
  bool read_frames_ahead_ = false;
  bool finger_on_ = false;
};

}  // namespace scanner_api::conformance
