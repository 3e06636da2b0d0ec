// AdapterModelRig: the adapter-device model (type 0) on the virtual adapter
// library, loaded by path as the scanner API loads the outside one. The
// library hides the bus: the model sees only whole captures that succeed or
// fail, so the rig plays every lasting fault as failed captures and pulls
// the scanner out by taking the library's devices away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "scanner_api/conformance/model_rig.h"
#include "sensor/type0/adapter_entry_points.h"
#include "sim/adapter/sim_adapter_control.h"

namespace scanner_api::conformance {

class AdapterModelRig final : public ModelRig {
 public:
  // `library_path`: the virtual adapter library.
  AdapterModelRig(const ModelProfile& profile, const std::string& library_path);
  ~AdapterModelRig() override;

  bool Open() override;
  void PlaceFinger(bool on) override;
  void ShowPrint(const sim::fingerprint::Impression& print) override;
  bool InjectImageFault(platform::usb::FaultKind fault, int skip, int times) override;
  bool InjectFault(const platform::usb::FaultRule& /*rule*/) override { return false; }
  bool InjectGarbageAnswers() override { return false; }
  bool InjectControlHang() override { return false; }
  bool InjectLateAnswers(uint32_t) override { return false; }
  void ClearFaults() override;
  bool FreezeSensor(bool frozen) override;
  bool Unplug() override;
  void Replug() override;
  uint64_t DeviceRequests() const override;
  std::string AdapterLibraryPath() const override { return path_; }

 private:
  template <typename Fn>
  Fn Function(const char* name) const {
    return library_.Function<Fn>(name);
  }

  const ModelProfile profile_;
  const std::string path_;
  platform::DynamicLibrary library_;
  sensor::type0::AdapterEntryPoints entry_;
  bool loaded_ = false;
  std::vector<uint8_t> print_;
  bool finger_on_ = false;
};

}  // namespace scanner_api::conformance
