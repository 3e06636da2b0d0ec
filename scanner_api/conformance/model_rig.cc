#include "scanner_api/conformance/model_rig.h"

#include "scanner_api/conformance/adapter_model_rig.h"
#include "scanner_api/conformance/usb_model_rig.h"

namespace scanner_api::conformance {

std::unique_ptr<sensor::CFingerprintSensor> ModelRig::Create(
    const sensor::registry::ModelDescriptor& model,
    const sensor::registry::ModelOpenOptions& options) const {
  if (opener_) return opener_(model, options);
  return model.factory ? model.factory(options) : nullptr;
}

void ModelRig::Close() {
  std::unique_ptr<sensor::CFingerprintSensor> closing;
  {
    std::lock_guard hold(sensor_mutex_);
    closing = std::move(sensor_);
  }
  // Destroyed outside the lock: a model's destructor may wait for its capture to end.
}

void ModelRig::Keep(std::unique_ptr<sensor::CFingerprintSensor> model) {
  Close();
  std::lock_guard hold(sensor_mutex_);
  sensor_ = std::move(model);
}

void PrintTo(const ModelProfile& profile, std::ostream* out) { *out << profile.name; }

std::unique_ptr<ModelRig> MakeModelRig(const ModelProfile& profile) {
  // The one model whose scanners are an outside library's, not devices on a bus.
  if (profile.model != nullptr &&
      profile.model->probe == sensor::registry::ProbeMethod::kAdapterLibrary) {
    return std::make_unique<AdapterModelRig>(profile, SIM_ADAPTER_LIBRARY);
  }
  return std::make_unique<UsbModelRig>(profile);
}

}  // namespace scanner_api::conformance
