// CaptureAnalysis: what the type-3 fake-finger capture's analysis thread
// does with the frames it picks. It extracts a frame with the analysis's own
// extraction settings, takes the measures of fake_finger_measures.h, compares
// the minutiae with those of the previous analysed frame and of the first
// frame that matched its predecessor, and counts the suspicious
// observations in FakeCounters. Choosing which frames to analyse (presence,
// the 200 ms spacing) and reading the device's pipe are the thread's.
//
// One object lives for one capture; it owns the extraction context, the
// three minutia sets, the match workspace and its working images.
// Thread-safety: none; the analysis thread owns it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/core/extractor_context.h"
#include "engine/core/minutia_set.h"
#include "engine/core/row_image.h"
#include "engine/match/match_types.h"
#include "engine/match/match_workspace.h"
#include "sensor/type3/fake_finger_verdict.h"

namespace sensor::type3 {

class CaptureAnalysis {
 public:
  // `level`: the capture's level settings; `background_level`: the mean of
  // the capture's background (the bright-valley threshold depends on it).
  CaptureAnalysis(const FakeLevelSettings& level, int generation, int background_level);
  ~CaptureAnalysis();
  CaptureAnalysis(const CaptureAnalysis&) = delete;
  CaptureAnalysis& operator=(const CaptureAnalysis&) = delete;

  // Counts a stripe when the difference image (260 x 340) shows one at
  // least as strong as the level's threshold.
  void CheckStripes(const uint8_t* difference);

  // Analyses one frame: its difference (presence) image and its finished
  // image, 260 x 340 each. False, with nothing changed, when the difference
  // image's histogram is too flat or too peaked to be worth extracting.
  bool Analyse(const uint8_t* difference, const uint8_t* finished);

  const FakeCounters& counters() const { return counters_; }
  // The quality of the last extraction, and on generation 2 the size of
  // its finger area in hundreds of pixels (0 on generation 1).
  int quality() const { return quality_; }
  int mass() const { return mass_; }

 private:
  void TakeImageMeasures(bool extracted, int analysed);
  void CompareWithEarlierSets(int quality, int key);

  FakeLevelSettings level_;
  int generation_;
  int background_level_;
  engine::ExtractorContext context_{};
  std::unique_ptr<engine::MinutiaSet> current_, previous_, first_;
  std::unique_ptr<engine::ExtractionInfo> current_info_, previous_info_, first_info_;
  engine::MatcherSettings settings_{};
  engine::MatchWorkspace workspace_{};
  std::unique_ptr<engine::MatchResult> match_;
  engine::RowImage mask_, difference_, work_, finished_, previous_mask_, saved_work_, saved_mask_;
  FakeCounters counters_;
  int quality_ = 0;
  int mass_ = 0;
  int last_score_ = 0;
  bool first_pending_ = true;
};

}  // namespace sensor::type3
