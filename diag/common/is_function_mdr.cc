/*
 * Runs one popped frame through the merge stage with the entry's own parameters, and pushes only
 * on kISOk; other codes go straight to the caller.
 */
#include "diag/common/is_function_mdr.h"

namespace diag {

int CISFunctionMDR::Process(CISFunctionEntry* entry, CISThreadFlag* /*status*/) {
  if (entry == nullptr) return kISErrNullArgument;
  CISImage frame;
  const int taken = entry->input.Pop(frame);
  if (taken != kISOk) return taken;
  CISImage delivered;
  const int merged = stage_.Run(frame, entry->params, delivered);
  if (merged != kISOk) return merged;
  return entry->output.Push(delivered);
}

}  // namespace diag
