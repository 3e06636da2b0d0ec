#include "scanner_api/conformance/model_rig.h"

#include "scanner_api/conformance/adapter_model_rig.h"
#include "scanner_api/conformance/usb_model_rig.h"

namespace scanner_api::conformance {

std::unique_ptr<ModelRig> MakeModelRig(const ModelProfile& profile) {
  if (profile.type == 0) return std::make_unique<AdapterModelRig>(profile, SIM_ADAPTER_LIBRARY);
  return std::make_unique<UsbModelRig>(profile);
}

}  // namespace scanner_api::conformance
