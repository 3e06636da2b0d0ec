// CISFunctionPreProcess ("PREPROCESS", group code 256): the Tarnholt
// family's first function of the chain. It turns every raw frame into the
// image that is shown and stored (TarnholtPreprocessor: background
// compensation, then the model's warp) and publishes the frame's mean grey
// level ("GLOBAL:AVG", float) and the address of its histogram
// ("GLOBAL:HISTOGRAM", void*) to the rest of the chain.
//
// Parameters of its group, each looked up by name whatever its type:
// "EN" (bool), "DEFORMER", "DEFORMER_PREV", "DEFORMER_DEF" (void* to the
// device's CISDeformer), "BG" (void* to a CISImage, copied), "ROI"
// (_tag_is_rect), "BG_PROCESS" (bool), "SUBSAMPLE" (unsigned char: above 1
// it divides the region), "OUT_SIZE" (_tag_is_point2d: the size a resizing
// warp draws). The warps stay the device's.
//
// Thread-safety: runs on the processor's worker; parameters arrive under
// the processor's lock.
#pragma once

#include "diag/common/is_function.h"
#include "diag/tarnholt/tarnholt_preprocessor.h"

namespace diag::tarnholt {

inline constexpr char kPreprocessName[] = "PREPROCESS";

class CISFunctionPreProcess : public CISFunction {
 public:
  CISFunctionPreProcess();

  int Init(CISParamGroup* group) override;
  int Process(CISFunctionEntry* entry, CISThreadFlag* status) override;
  // The number of names found.
  int SetParams(CISParamGroup* group) override;

  bool ApplyBackground(const CISImage& background, const CISImage& frame, CISImage& output) {
    return stage_.ApplyBackground(background, frame, output);
  }
  const TarnholtPreprocessor& stage() const { return stage_; }

 private:
  TarnholtPreprocessor stage_;
};

}  // namespace diag::tarnholt
