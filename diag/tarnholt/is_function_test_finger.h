// CISFunctionTestFinger ("TESTFINGER", group code 16): passes every frame
// on unchanged and offers a copy to the image tracker. Its only parameter
// is "EN" (bool), the enabled flag.
//
// Thread-safety: runs on the processor's worker.
#pragma once

#include "diag/common/is_function.h"

namespace diag::tarnholt {

inline constexpr char kTestFingerName[] = "TESTFINGER";

class CISFunctionTestFinger : public CISFunction {
 public:
  CISFunctionTestFinger() : CISFunction(kTestFingerName, kISGroupTestFinger) {}

  int Init(CISParamGroup* group) override;
  int Process(CISFunctionEntry* entry, CISThreadFlag* status) override;
  int SetParams(CISParamGroup* group) override;
};

}  // namespace diag::tarnholt
