/*
 * Gives the matching state its storage: minutia sets get fixed capacity on construction, while the
 * workspace waits for the first EnsureWorkspace call. Adopt then ties a working copy to one
 * handle, copying its settings but sharing its abort signal.
 */
#include "engine/match/matcher_record.h"

namespace engine {

MatchSlot::MatchSlot() {
  InitMinutiaSet(&probe, kMaxMinutiae);
  InitMinutiaSet(&gallery, kMaxMinutiae);
  InitMinutiaSet(&probeSubset, kSubsetCapacity);
  InitMinutiaSet(&gallerySubset, kSubsetCapacity);
  probe.count = gallery.count = probeSubset.count = gallerySubset.count = 0;
}

void MatchSlot::EnsureWorkspace(const MatcherSettings& settings) {
  if (!workspace.weight.empty()) return;
  CreateMatchWorkspace(kMaxMatchMinutiae, kBlockMapStride, kBlockMapStride, kMaxMatchMinutiae,
                       kBlockMapStride, kBlockMapStride, settings, &workspace);
  // Fresh tables hold nothing of the probe, so the next match must build them.
  probeStale = true;
}

MatcherHandle::MatcherHandle(platform::Clock& clock) : clock_(clock) {
  InitMinutiaSet(&probe, kMaxMinutiae);
  InitMinutiaSet(&rotatedProbe, kMaxMinutiae);
  probe.count = rotatedProbe.count = 0;
  InitExtractorContext(&config.extractorContext);
}

WorkingCopy::WorkingCopy() {
  InitMinutiaSet(&rotatedProbe, kMaxMinutiae);
  rotatedProbe.count = 0;
}

void WorkingCopy::Adopt(const MatcherHandle& handle) {
  config = handle.config;
  abort = handle.abort();
  clock = &handle.clock();
}

}  // namespace engine
