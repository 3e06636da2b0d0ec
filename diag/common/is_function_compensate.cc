/*
 * Takes one frame from the entry's input and pushes the separate image the stage builds; a failed
 * Pop skips both steps.
 */
#include "diag/common/is_function_compensate.h"

namespace diag {

int CISFunctionCompensate::Process(CISFunctionEntry* entry, CISThreadFlag* /*status*/) {
  if (entry == nullptr) return kISErrNullArgument;
  CISImage frame;
  const int taken = entry->input.Pop(frame);
  if (taken != kISOk) return taken;
  CISImage finished;
  stage_.Run(frame, finished);
  return entry->output.Push(finished);
}

}  // namespace diag
