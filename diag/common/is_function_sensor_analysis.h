// AUTOCAPTURE (group 0x10000), the first function of the optical Quillon models' chain: it
// keeps the last frames of both exposure kinds, decides whether something and whether a finger
// lies on the sensor and when a background should be taken, sends the next advanced exposure
// to the device ("DevicePtr", command 103 with "advanced_exp"), publishes its findings as
// "GLOBAL:" records and passes the frame on ("oxel2" frames as positives).
//
// Thread-safety: as every function, it belongs to its processor (see is_function.h); the
// device command is sent from the processor's worker.
#pragma once

#include "diag/common/analysis_stage.h"
#include "diag/common/is_function.h"

namespace diag {

class CISFunctionSensorAnalysis : public CISFunction {
 public:
  CISFunctionSensorAnalysis() : CISFunction("AUTOCAPTURE", kISGroupAutoCapture) {}

  int Init(CISParamGroup* group) override { return stage_.Init(group); }
  // -786 without a new frame (nothing published or pushed); otherwise the push's result.
  int Process(CISFunctionEntry* entry, CISThreadFlag* status) override;
  int SetParams(CISParamGroup* group) override { return stage_.SetParams(group); }

  const AnalysisStage& Stage() const { return stage_; }

 private:
  AnalysisStage stage_;
};

}  // namespace diag
