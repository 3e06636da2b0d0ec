// Frame statistics of the optical Quillon models' sensor analysis: whether something lies on
// the sensor (DetectContent), which advanced exposure the device should take next
// (NextExposure, NextExposureTreff), the positive conversion of "oxel2" frames
// (ConditionOxelFrame), the sensitivity tables, and the store of the last frames of both
// exposure kinds.
//
// The device alternates two exposures: frames with an even index are "adaptive" (the advanced
// exposure), frames with an odd index "normal".
//
// Thread-safety: none; the AUTOCAPTURE function uses all of it on the processor worker.
#pragma once

#include <cstdint>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/is_param_group.h"

namespace diag {

inline constexpr int kDefaultSensitivity = 7;
inline constexpr int kDefaultNormalExposure = 500;

// Content frames needed before the finger regime, per sensitivity 0..7; other values use 7.
int SensitivityNeed(int sensitivity);
// Share of content blocks, per mille / 4, per sensitivity 0..7; other values use 7.
int SensitivityShare(int sensitivity);

// The last two frames of each exposure kind. Each kind keeps two slots of its own, so a frame
// dropped by the mailbox (two frames of one kind in a row) never overwrites a slot that the
// other kind still points at; while frames alternate the pointers are those of one shared ring
// of four.
class AnalysisFrameStore {
 public:
  // Stores a copy of `frame` as the current frame of its kind (by the parity of `index`); the
  // former current becomes the previous one (the first frame of a kind is both). Publishes the
  // kind's two pointers into `group` when given ("GLOBAL:curr_a_frame" and
  // "GLOBAL:prev_a_frame", or the "_n_" pair). 1 for an adaptive frame, 0 for a normal one.
  int StoreAnalysisFrame(const CISImage& frame, int index, CISParamGroup* group);
  // Copies of the previous adaptive, current normal and current adaptive frame; -789 (nothing
  // copied) until all three exist.
  int GetAnalysisFrames(CISImage& previous_adaptive, CISImage& current_normal,
                        CISImage& current_adaptive) const;

  const CISImage* CurrentAdaptive() const { return adaptive_.current; }
  const CISImage* PreviousAdaptive() const { return adaptive_.previous; }
  const CISImage* CurrentNormal() const { return normal_.current; }
  const CISImage* PreviousNormal() const { return normal_.previous; }

 private:
  struct Kind {
    CISImage slots[2];
    int next = 0;
    CISImage* current = nullptr;
    CISImage* previous = nullptr;
  };
  static CISImage* Store(Kind& kind, const CISImage& frame);

  Kind adaptive_;
  Kind normal_;
};

// Advanced exposure while no finger is seen: frames with index 2 mod 4 probe 20 % of the
// normal exposure (at least 25), the others 180 % (at most 999).
int ProbeExposure(int frame_index, int normal_exposure);

// The run of normal frames on which both the normal and the adaptive frame showed content,
// with the sensor's "not clean" state and the adaptive frame's mean level. A level equal to the
// one two normal frames earlier, early in a run, means an unchanged scene (a still object, not
// a finger being placed): the run starts over.
class ContentCounter {
 public:
  void Update(bool normal_content, bool adaptive_content, int adaptive_mean_level);
  int Count() const { return count_; }
  bool NotClean() const { return not_clean_; }
  int MeanLevel() const { return mean_level_; }

 private:
  int count_ = 0;
  bool not_clean_ = false;
  int mean_level_ = 0;
  int older_level_ = 0;
  int newer_level_ = 0;
};

// Scratch of DetectContent, kept between frames so that it allocates only when sizes grow.
struct ContentScratch {
  std::vector<uint8_t> mean;
  std::vector<uint8_t> edge;
  std::vector<int32_t> block_counts;
};

// Whether content covers at least 4 x share per mille of the blocks of a frame (the mean of
// frames x and y, both width x height): blocks of block_width x block_height, all but five
// block columns and rows, centred; a block counts when more than five of its edge samples (a
// grid of every 8th row and 4th column) show a strong second difference or are dark (near the
// frame's lowest level). `mean_level` receives the rounded mean of the smoothed samples.
//
// A frame without samples (under 3 in a direction) leaves `mean_level` alone; a frame without
// blocks (5 or fewer in a direction, or a block size of 0) has no content.
bool DetectContent(const uint8_t* x, const uint8_t* y, int width, int height, int block_width,
                   int block_height, int share, ContentScratch& scratch, int* mean_level);

// Arguments of the exposure rules: the three frames with their exposures, the content count
// and need + 1.
struct ExposureInputs {
  const CISImage* current_adaptive;
  const CISImage* current_normal;
  const CISImage* previous_adaptive;
  int normal_exposure;
  int current_exposure;
  int previous_exposure;
  int width;
  int height;
  int content_count;
  int need_plus_one;
};

// Next advanced exposure from the counts of black samples (<= 1) of the three frames: on the
// first frame of the finger regime a new exposure between the rule's bounds (never exactly a
// bound); later the current exposure, lowered by 100 while it is off the bounds and the current
// adaptive frame shows many black samples.
int NextExposure(const ExposureInputs& in);
int NextExposureTreff(const ExposureInputs& in);

// Bounds of the two rules for a normal exposure.
struct ExposureBounds {
  int lo;
  int hi;
};
ExposureBounds NextExposureBounds(int normal_exposure);
ExposureBounds NextExposureTreffBounds(int normal_exposure);

// In place: pixel := 255 - min(255, trunc((dx^2 + dy^2 + 1) pixel)), dx and dy the distance from
// the centre in half widths and half heights. A frame 1 pixel wide or high has no half size to
// measure by and stays as it is.
void ConditionOxelFrame(uint8_t* pixels, int width, int height);

}  // namespace diag
