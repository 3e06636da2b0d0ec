/*
 * Passes each frame on as a copy and writes its two aspect ratios into the entry's parameter
 * group. Init and SetParams only look for the "EN" switch. In Process the copy, tracing, group
 * access and push share one try block, so a reported exception there becomes a single error code.
 */
#include "diag/common/is_function_render_simple.h"

#include <exception>

#include "diag/common/is_exception.h"
#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"

namespace diag {
namespace {

constexpr int kTrackRender = 6;
constexpr char kTrackSource[] = "Source\\Common\\ISFunctionRenderSimple";

}  // namespace

CISFunctionRenderSimple::CISFunctionRenderSimple(std::string name)
    : CISFunction(std::move(name), kISGroupRenderer) {
  (void)RegisterTrackCategory(kTrackRender, "FN_RENDER");
}

// Succeeds even when SetParams returns 0, since that only means "EN" is absent and the enabled
// state stays as it was.
int CISFunctionRenderSimple::Init(CISParamGroup* group) {
  (void)SetParams(group);
  return kISOk;
}

int CISFunctionRenderSimple::SetParams(CISParamGroup* group) {
  if (group == nullptr) return 0;
  const CISParam* enabled = group->FindByName("EN");
  if (enabled == nullptr) return 0;
  SetEnabled(enabled->value[0] != 0);
  return 1;
}

int CISFunctionRenderSimple::Process(CISFunctionEntry* entry, CISThreadFlag* status) {
  (void)status;
  if (entry == nullptr) return kISErrNullArgument;
  CISImage frame;
  const int taken = entry->input.Pop(frame);
  if (taken != kISOk) return taken;
  try {
    CISImage shown;
    shown.CopyFrom(frame);
    (void)TrackImage(frame.Data(), frame.Width(), frame.Height(), "disp_in", kTrackRender, 108,
                     kTrackSource);
    // An empty frame has no aspect: the ratios keep their last values.
    if (!frame.Empty()) {
      // A 200 x 100 frame gives ratio 0.5, so RATIO_X becomes 2.0 and RATIO_Y 0.5.
      const float ratio = static_cast<float>(frame.Height()) / static_cast<float>(frame.Width());
      entry->params.Set<float>("RATIO_X", 1.0f / ratio);
      entry->params.Set<float>("RATIO_Y", ratio);
    }
    return entry->output.Push(shown);
  } catch (const CISException& e) {
    e.Report();
  } catch (const std::exception& e) {
    CISException(kISErrFunctionFailed, e.what()).Report();
  }
  return kISErrFunctionFailed;
}

}  // namespace diag
