/*
 * Hands each frame on through a separate copy: Process pops the frame, copies it, shows the copy
 * to the tracker and pushes that same copy.
 */
#include "diag/tarnholt/is_function_test_finger.h"

#include <exception>

#include "diag/common/is_exception.h"
#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"

namespace diag::tarnholt {
namespace {

constexpr int kTestFingerTrackFunctions = 3;
constexpr char kTestFingerTrackSource[] = "Source\\Tarnholt\\ISFunctionTestImage";

}  // namespace

int CISFunctionTestFinger::SetParams(CISParamGroup* group) {
  if (group == nullptr) return 0;
  const CISParam* enabled = group->FindByName("EN");
  // Without "EN" the enabled flag keeps its state, and 0 tells the caller that nothing was found.
  if (enabled == nullptr) return 0;
  SetEnabled(enabled->value[0] != 0);
  return 1;
}

int CISFunctionTestFinger::Init(CISParamGroup* group) {
  (void)SetParams(group);
  return kISOk;
}

int CISFunctionTestFinger::Process(CISFunctionEntry* entry, CISThreadFlag* /*status*/) {
  if (entry == nullptr) return kISErrNullArgument;
  try {
    CISImage frame;
    const int taken = entry->input.Pop(frame);
    // Pop's own code goes back and nothing is pushed.
    if (taken != kISOk) return taken;
    CISImage copy;
    copy.CopyFrom(frame);
    (void)TrackImage(copy.Data(), copy.Width(), copy.Height(), kTestFingerName,
                     kTestFingerTrackFunctions, __LINE__, kTestFingerTrackSource);
    return entry->output.Push(copy);
  } catch (const CISException& e) {
    // Both handlers report and then fall through to kISErrFunctionFailed, so a failed copy or push
    // ends as a result code.
    e.Report();
  } catch (const std::exception& e) {
    CISException(kISErrFunctionFailed, e.what()).Report();
  }
  return kISErrFunctionFailed;
}

}  // namespace diag::tarnholt
