// COMPENSATE (group 0x300): the function of the optical Quillon models' chain that turns the
// newest raw frame into the finished image of the model's preset ("oxel2" and "trefflite"
// remap through calibrated maps, "treff" resizes a centred window, other presets pass the
// frame on). The device puts "Preset" and, for some models, "decenterX", "decenterY",
// "EFWidth" and "EFHeight" into its group.
//
// Thread-safety: as every function, it belongs to its processor (see is_function.h).
#pragma once

#include "diag/common/compensation_stage.h"
#include "diag/common/is_function.h"

namespace diag {

class CISFunctionCompensate : public CISFunction {
 public:
  // Starts with the "trefflite" maps and no preset (frames pass unchanged).
  CISFunctionCompensate() : CISFunction("COMPENSATE", kISGroupCompensate) {}

  int Init(CISParamGroup* group) override { return stage_.Init(group); }
  // -786 without a new frame (nothing pushed); otherwise the push's result.
  int Process(CISFunctionEntry* entry, CISThreadFlag* status) override;
  int SetParams(CISParamGroup* group) override { return stage_.SetParams(group); }

  const CompensationStage& Stage() const { return stage_; }

 private:
  CompensationStage stage_;
};

}  // namespace diag
