// What the processor keeps for one function of its chain: the function's
// input and output streams (one frame each) and its parameter group.
// Entries are owned by the processor and guarded by its lock.
#pragma once

#include "diag/common/is_param_group.h"
#include "diag/common/is_stream.h"

namespace diag {

struct CISFunctionEntry {
  CISFrameStream input;
  CISFrameStream output;
  CISParamGroup params;  // named "noname"
};

}  // namespace diag
