/*
 * Hands one popped frame to the stage with the entry's parameters, then pushes that same frame
 * object, not a second image.
 */
#include "diag/common/is_function_sensor_analysis.h"

namespace diag {

int CISFunctionSensorAnalysis::Process(CISFunctionEntry* entry, CISThreadFlag* /*status*/) {
  if (entry == nullptr) return kISErrNullArgument;
  CISImage frame;
  const int taken = entry->input.Pop(frame);
  if (taken != kISOk) return taken;
  stage_.Run(frame, entry->params);
  return entry->output.Push(frame);
}

}  // namespace diag
