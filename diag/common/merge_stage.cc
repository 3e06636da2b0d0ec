/*
 * Turns each incoming frame into a delivered image by merging it with a stored background and,
 * when one applies, a stored adaptive frame. Run brings the frame to its working size, then either
 * keeps it as the adaptive frame or merges it and cuts out the delivered window. The preset steers
 * both the working size and the delivered size, so it has to be set before the first Run.
 */
#include "diag/common/merge_stage.h"

#include <cstdio>

#include "diag/common/compensation_remap.h"

namespace diag {
namespace {

constexpr int kDeliveredWidth = 315;
constexpr int kDeliveredHeight = 354;
constexpr int kTreffDeliveredWidth = 320;
constexpr int kTreffDeliveredHeight = 480;

}  // namespace

int MergeStage::Init(CISParamGroup* group) {
  if (group != nullptr) SetParams(group);
  // After a reset the merge subtracts a flat white frame until a new background is taken.
  if (!background_.Empty()) background_.Fill(255);
  return kISOk;
}

int MergeStage::SetParams(CISParamGroup* group) {
  if (group == nullptr) return kISOk;
  if (const CISParam* preset = group->FindByName("Preset")) preset_ = preset->text_value;
  return kISOk;
}

bool MergeStage::Flag(CISParamGroup& group, const char* name) {
  const CISParam* record = group.Find<bool>(name);
  return record != nullptr && record->Value<bool>();
}

int MergeStage::Run(const CISImage& frame, CISParamGroup& group, CISImage& delivered) {
  CISImage work;
  // The canvas is larger than the window cut from it later: 8 + 315 = 323 of 332 columns and 16 +
  // 354 = 370 of 386 rows.
  if (preset_ == kPresetOxel2) {
    work.Create(kCanvasWidth, kCanvasHeight);
    work.Fill(255);
    work.CopyWindow(frame, kWindowColumn, kWindowRow);
    // The printed index and the delivered image take their tags from `work`, so the canvas needs
    // the frame's.
    work.SetTags(frame.TagA(), frame.TagB());
  } else {
    work = frame;
  }
  std::printf("frame index = %d\n", work.TagA());

  // Returns before `previous_` changes, so the next normal frame is still compared with the last
  // normal one.
  if (Flag(group, "GLOBAL:is_adaptive_frame")) {
    adaptive_ = work;
    return kISErrNoMoreItems;
  }
  group.AddWithValue<bool>("GLOBAL:capture_ok", false);
  CISImage output(work.Width(), work.Height());
  // Only widths are compared here; Merge looks at the heights.
  if (adaptive_.Width() == work.Width() && previous_.Width() == work.Width())
    Merge(work, group, output);
  // Must follow the merge, which would otherwise compare the frame with itself.
  previous_ = work;

  const bool treff = preset_ == kPresetTreff;
  delivered.SetResizable(true);
  delivered.Free();
  delivered.Create(treff ? kTreffDeliveredWidth : kDeliveredWidth,
                   treff ? kTreffDeliveredHeight : kDeliveredHeight);
  delivered.CopyWindow(output, kWindowColumn, kWindowRow);
  delivered.SetTags(work.TagA(), work.TagB());
  return kISOk;
}

void MergeStage::Merge(const CISImage& frame, CISParamGroup& group, CISImage& output) {
  // While the not-clean flag is set, the request stays in the group and is tried again at a later
  // merge. Once honoured it is cleared, so later frames do not replace the background.
  if (Flag(group, "GLOBAL:update_bg") && !Flag(group, "GLOBAL:is_not_clean")) {
    group.AddWithValue<bool>("GLOBAL:update_bg", false);
    background_ = frame;
  }
  const bool finger_on = Flag(group, "GLOBAL:is_finger_on");
  // Frames of one width may still differ in height (a device switching presets): those do not
  // match, and the merge needs all four of one size.
  const bool same_size = previous_.Height() == frame.Height();
  // CompareFrames gets one size for both buffers, so the height test has to come first.
  const bool match =
      same_size && CompareFrames(previous_.Data(), frame.Data(), frame.Width(), frame.Height());
  const bool use_adaptive = finger_on && match && adaptive_.Height() == frame.Height();
  // Without a usable adaptive frame, the current frame serves as both exposures.
  const CISImage& merge_frame = use_adaptive ? adaptive_ : frame;
  if (finger_on && match) group.AddWithValue<bool>("GLOBAL:capture_ok", true);
  if (background_.Empty() || background_.Width() != frame.Width() ||
      background_.Height() != frame.Height())
    return;
  MergeExposures(background_.Data(), frame.Data(), merge_frame.Data(), output.Data(),
                 frame.Height(), frame.Width(), finger_on ? kFingerOnGains : kFingerOffGains,
                 finger_on, workspace_);
}

}  // namespace diag
