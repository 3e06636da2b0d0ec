// The per-frame work of the PREPROCESS function of the optical Quillon models, apart from the
// chain's streams: it keeps the background, the last adaptive frame and the last delivered
// frame, reads AUTOCAPTURE's decisions from the "GLOBAL:" records of its group, merges each
// normal frame and cuts the delivered window, and publishes "GLOBAL:capture_ok".
//
// Thread-safety: none; the processor worker runs it.
#pragma once

#include <string>

#include "diag/common/is_image.h"
#include "diag/common/is_param_group.h"
#include "diag/common/merge_exposures.h"

namespace diag {

class MergeStage {
 public:
  // Work canvas of "oxel2" frames and where the frame lies on it (also the delivered window).
  static constexpr int kCanvasWidth = 332;
  static constexpr int kCanvasHeight = 386;
  static constexpr int kWindowColumn = 8;
  static constexpr int kWindowRow = 16;

  // Reads "Preset", then whitens an existing background. 0.
  int Init(CISParamGroup* group);
  // "Preset" when the group has it. 0, also without a group.
  int SetParams(CISParamGroup* group);
  // An adaptive frame is kept for the next normal frames and gives -786 (nothing delivered).
  // Otherwise `delivered` becomes the finished image (320 x 480 for "treff", 315 x 354 for the
  // others) with the frame's tags, and the result is 0.
  int Run(const CISImage& frame, CISParamGroup& group, CISImage& delivered);

  const std::string& Preset() const { return preset_; }
  const CISImage& Background() const { return background_; }
  const CISImage& Adaptive() const { return adaptive_; }
  const CISImage& Previous() const { return previous_; }

 private:
  // Bool record of the group; missing or of another type reads false.
  static bool Flag(CISParamGroup& group, const char* name);
  void Merge(const CISImage& frame, CISParamGroup& group, CISImage& output);

  std::string preset_;
  CISImage background_;
  CISImage previous_;
  CISImage adaptive_;
  MergeWorkspace workspace_;
};

}  // namespace diag
