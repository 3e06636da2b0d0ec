// The state behind a matcher handle and the working copies that the matching
// calls run on.
//
// A MatcherHandle holds the caller's settings, the abort signal shared with
// every copy taken for it and the probe loaded by QVM_IdentifyInit; its
// mutex guards all of that. A WorkingCopy holds everything one matching call
// writes (sets, subsets, workspaces, candidate list) and belongs to one call
// at a time, so it needs no lock of its own; the worker thread of
// QVM_IdentifyMT uses the copy's second slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "engine/match/abort_signal.h"
#include "engine/match/match_policy.h"
#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"
#include "platform/clock.h"

namespace engine {

inline constexpr int kSubsetCapacity = 300;

// The settings a working copy takes from its handle.
struct MatcherConfig {
  int fastMode = 1;
  int securityLevel = 4;
  int isoTemplate = 0;
  int templateType = 2001;
  int autoRotate = 0;
  MatcherSettings settings;
  ExtractorContext extractorContext;
};

// The sets, subsets and workspace one thread matches with.
struct MatchSlot {
  MatchSlot();
  MinutiaSet probe;
  ExtractionInfo probeInfo;
  MinutiaSet gallery;
  ExtractionInfo galleryInfo;
  MinutiaSet probeSubset;
  MinutiaSet gallerySubset;
  MatchWorkspace workspace;  // allocated on first use
  bool probeStale = true;
  // Format the workspace's probe tables were built for.
  bool structureStandard = false;

  void EnsureWorkspace(const MatcherSettings& settings);
  TwoStageSlot TwoStage() {
    return TwoStageSlot{&workspace, &probeSubset, &gallerySubset, &probeStale};
  }
};

class MatcherHandle {
 public:
  explicit MatcherHandle(platform::Clock& clock);

  platform::Clock& clock() const { return clock_; }
  const std::shared_ptr<AbortSignal>& abort() const { return abort_; }

  std::mutex mutex;  // guards everything below
  MatcherConfig config;
  // Probe loaded by QVM_IdentifyInit and its turned copy.
  MinutiaSet probe;
  ExtractionInfo probeInfo;
  MinutiaSet rotatedProbe;
  bool probeStandard = false;
  uint64_t probeId = 0;  // 0: nothing loaded

 private:
  platform::Clock& clock_;
  std::shared_ptr<AbortSignal> abort_ = std::make_shared<AbortSignal>();
};

struct Candidate {
  int index = 0;  // the caller's position
  const uint8_t* bytes = nullptr;
  int keyDistance = 0;
  int size = 0;
};

class WorkingCopy {
 public:
  WorkingCopy();

  // Takes the handle's settings, abort signal and clock.
  void Adopt(const MatcherHandle& handle);

  MatcherConfig config;
  std::shared_ptr<AbortSignal> abort;
  platform::Clock* clock = nullptr;
  MatchSlot main;
  std::unique_ptr<MatchSlot> worker;  // made by the first QVM_IdentifyMT
  MinutiaSet rotatedProbe;
  std::vector<Candidate> candidates;
  // Which handle probe (QVM_IdentifyInit) main.probe holds; 0 for none.
  uint64_t loadedProbeId = 0;
  // The compact probe template of the last verification, when main.probe
  // still holds it cleaned and the workspace its tables (built with
  // `verifiedSettings`), so verifying it again against another template
  // reads and builds only that one. Empty otherwise; every other use of
  // `main` empties it.
  std::vector<uint8_t> verifiedProbe;
  MatcherSettings verifiedSettings;
};

}  // namespace engine
