// The last function of a chain in render mode 1: publishes the newest
// frame's aspect ratios ("RATIO_X" = width / height, "RATIO_Y" = height /
// width) in its group and passes the frame on unchanged (the live view).
//
// Its group also holds the "overlayCallback" pointer a device sets through
// CISProcessor::SetRendererParam; nothing here reads it. "EN" = false in the
// group, applied at the next Init, makes the chain pass frames by it.
#pragma once

#include <string>

#include "diag/common/is_function.h"

namespace diag {

class CISFunctionRenderSimple : public CISFunction {
 public:
  explicit CISFunctionRenderSimple(std::string name = "RENDERER");

  int Init(CISParamGroup* group) override;
  // 0 after a push; -786 without a new frame (nothing pushed); -781 when the
  // copy or the group fails.
  int Process(CISFunctionEntry* entry, CISThreadFlag* status) override;
  // 1 when the group holds "EN" (of any type: its first byte is the flag), else 0.
  int SetParams(CISParamGroup* group) override;
};

}  // namespace diag
