// PREPROCESS (group 0x100) of the optical Quillon models: the multi-exposure merge. Each
// compensated frame has the stored background taken away, is mixed with the stored adaptive
// frame while a finger lies on the sensor, and is stretched, lifted and sharpened; the
// decisions come from AUTOCAPTURE through the "GLOBAL:" records, and the function publishes
// "GLOBAL:capture_ok". Adaptive frames are kept, not delivered.
//
// Thread-safety: as every function, it belongs to its processor (see is_function.h).
#pragma once

#include "diag/common/is_function.h"
#include "diag/common/merge_stage.h"

namespace diag {

class CISFunctionMDR : public CISFunction {
 public:
  CISFunctionMDR() : CISFunction("PREPROCESS", kISGroupPreprocess) {}

  int Init(CISParamGroup* group) override { return stage_.Init(group); }
  // -786 without a new frame and for an adaptive frame (nothing pushed); otherwise the push's
  // result.
  int Process(CISFunctionEntry* entry, CISThreadFlag* status) override;
  int SetParams(CISParamGroup* group) override { return stage_.SetParams(group); }

  const MergeStage& Stage() const { return stage_; }

 private:
  MergeStage stage_;
};

}  // namespace diag
