// TarnholtPreprocessor: the work of the family's PREPROCESS function on one
// frame, apart from the processing chain that feeds it: compensation
// against the background taken at set-up, then one of the warps the model
// prepared, and the frame's mean grey level and histogram for the rest of
// the chain.
//
//   TarnholtPreprocessor pre;
//   pre.SetBackground(background);   // the still image taken at set-up
//   pre.SetRegion({0, 0, 2500, 1500});
//   pre.SetSubsampling(2);           // halves the region: (0, 0, 1250, 750)
//   pre.Init();                      // working background at that scale
//   CISImage shown = pre.Process(frame);
//
// The warps are the device's: held by pointer, never owned, and changed
// only between Init calls. Without a usable background or warp the output
// is a white image of the frame's size.
//
// Thread-safety: none; the processor's worker owns it.
#pragma once

#include "diag/common/is_deformer.h"
#include "diag/common/is_image.h"
#include "diag/common/is_param.h"
#include "diag/tarnholt/compensate_background.h"

namespace diag::tarnholt {

class TarnholtPreprocessor {
 public:
  void SetWarp(CISDeformer* warp) { warp_ = warp; }
  void SetPreviewWarp(CISDeformer* warp) { preview_warp_ = warp; }
  void SetDefaultWarp(CISDeformer* warp) { default_warp_ = warp; }
  // A copy of `background` (any size).
  void SetBackground(const CISImage& background);
  void SetRegion(const _tag_is_rect& region) { region_ = region; }
  void SetBackgroundProcessing(bool on) { background_processing_ = on; }
  // Above 1 it also divides the region held now by the subsampling.
  void SetSubsampling(unsigned char subsampling);
  // The size a resizing warp (one that has no maps) resizes frames to; a
  // warp with maps draws its own map size.
  void SetOutputSize(int width, int height) {
    output_width_ = width;
    output_height_ = height;
  }

  // Rebuilds the working background at the current subsampling.
  void Init();
  // The image shown for `frame`; also measures its mean and histogram.
  CISImage Process(const CISImage& frame);

  // Compensates `frame` against `background` (or its region at the
  // region's place) into `output`, which has the frame's size: white when
  // the region's size does not match the frame or no background fits,
  // left as it is (black when fresh) when the region lies outside the
  // background. Always true.
  bool ApplyBackground(const CISImage& background, const CISImage& frame, CISImage& output) const;

  const _tag_is_rect& region() const { return region_; }
  unsigned char subsampling() const { return subsampling_; }
  const CISImage& working_background() const { return working_background_; }
  float mean() const { return mean_; }
  const int* histogram() const { return histogram_; }
  int* histogram() { return histogram_; }

 private:
  // The first warp that applies to an image of `image`'s size, or null.
  CISDeformer* ChooseWarp(const CISImage& image) const;
  // `image` through `warp` into a new image; false when the warp refuses.
  bool Warp(CISDeformer& warp, const CISImage& image, CISImage& output) const;

  CISDeformer* warp_ = nullptr;
  CISDeformer* preview_warp_ = nullptr;
  CISDeformer* default_warp_ = nullptr;
  CISImage background_;
  CISImage working_background_;
  _tag_is_rect region_{0, 0, 0, 0};
  bool background_processing_ = true;
  unsigned char subsampling_ = 1;
  int output_width_ = 0;
  int output_height_ = 0;
  float mean_ = 0;
  int histogram_[256] = {};
  // The compensation's scratch, kept from frame to frame.
  mutable CompensationWorkspace workspace_;
};

}  // namespace diag::tarnholt
