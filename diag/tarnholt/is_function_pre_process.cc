/*
 * Takes each raw frame from the entry's input queue, runs it through the preprocessing stage and
 * queues the resulting image for the next function. Settings reach the stage through SetParams,
 * called directly or by Init, which applies them before it initialises the stage. Process
 * publishes the stage's mean and histogram before it pushes the image, so they are in the entry's
 * parameters by the time the image is queued.
 */
#include "diag/tarnholt/is_function_pre_process.h"

#include <exception>

#include "diag/common/is_exception.h"
#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"

namespace diag::tarnholt {
namespace {

constexpr int kTrackFunctions = 3;
constexpr char kTrackSource[] = "Source\\Tarnholt\\ISFunctionPreProcess";

template <typename T>
T ValueOf(const CISParam& record) {
  // Looked up by name whatever its type: read the value area as T.
  T v{};
  // The copy reads sizeof(T) bytes, so a type wider than the value area would read past the
  // record; this stops such a type at compile time.
  static_assert(sizeof(T) <= kISParamValueSize);
  std::memcpy(&v, record.value, sizeof(T));
  return v;
}

}  // namespace

CISFunctionPreProcess::CISFunctionPreProcess() : CISFunction(kPreprocessName, kISGroupPreprocess) {}

// A name the group lacks leaves its setting untouched, so a group may carry a single change. A
// null group changes nothing and returns 0.
int CISFunctionPreProcess::SetParams(CISParamGroup* group) {
  if (group == nullptr) return 0;
  int found = 0;
  if (const CISParam* p = group->FindByName("EN")) {
    SetEnabled(p->value[0] != 0);
    ++found;
  }
  if (const CISParam* p = group->FindByName("DEFORMER")) {
    stage_.SetWarp(static_cast<CISDeformer*>(ValueOf<void*>(*p)));
    ++found;
  }
  if (const CISParam* p = group->FindByName("DEFORMER_PREV")) {
    stage_.SetPreviewWarp(static_cast<CISDeformer*>(ValueOf<void*>(*p)));
    ++found;
  }
  if (const CISParam* p = group->FindByName("DEFORMER_DEF")) {
    stage_.SetDefaultWarp(static_cast<CISDeformer*>(ValueOf<void*>(*p)));
    ++found;
  }
  if (const CISParam* p = group->FindByName("BG")) {
    // A null pointer keeps the earlier background, yet the name still counts as found.
    if (const auto* background = static_cast<const CISImage*>(ValueOf<void*>(*p))) {
      stage_.SetBackground(*background);
    }
    ++found;
  }
  if (const CISParam* p = group->FindByName("ROI")) {
    stage_.SetRegion(ValueOf<_tag_is_rect>(*p));
    ++found;
  }
  if (const CISParam* p = group->FindByName("BG_PROCESS")) {
    stage_.SetBackgroundProcessing(p->value[0] != 0);
    ++found;
  }
  if (const CISParam* p = group->FindByName("SUBSAMPLE")) {
    stage_.SetSubsampling(p->value[0]);
    ++found;
  }
  if (const CISParam* p = group->FindByName("OUT_SIZE")) {
    const auto size = ValueOf<_tag_is_point2d>(*p);
    stage_.SetOutputSize(static_cast<int>(size.x), static_cast<int>(size.y));
    ++found;
  }
  return found;
}

int CISFunctionPreProcess::Init(CISParamGroup* group) {
  (void)SetParams(group);
  stage_.Init();
  return kISOk;
}

int CISFunctionPreProcess::Process(CISFunctionEntry* entry, CISThreadFlag* /*status*/) {
  if (entry == nullptr) return kISErrNullArgument;
  try {
    CISImage frame;
    const int taken = entry->input.Pop(frame);
    // A failed Pop hands its own code to the caller, before the stage runs or a parameter is set.
    if (taken != kISOk) return taken;
    CISImage shown = stage_.Process(frame);
    entry->params.Set<float>("GLOBAL:AVG", stage_.mean());
    entry->params.Set<void*>("GLOBAL:HISTOGRAM", static_cast<void*>(stage_.histogram()));
    (void)TrackImage(shown.Data(), shown.Width(), shown.Height(), kPreprocessName, kTrackFunctions,
                     __LINE__, kTrackSource);
    return entry->output.Push(shown);
  } catch (const CISException& e) {
    // The exception's own code goes to the report; the caller gets kISErrFunctionFailed from
    // either handler.
    e.Report();
  } catch (const std::exception& e) {
    CISException(kISErrFunctionFailed, e.what()).Report();
  }
  return kISErrFunctionFailed;
}

}  // namespace diag::tarnholt
