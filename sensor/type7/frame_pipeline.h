// The device-free part of the type-7 frame step: from the background taken at capture start and
// each raw frame pair (N and A, 1240 x 422) to the finished 300 x 400 image. The order is fixed:
//   1. WarpRawFrame: the geometric correction through the "trefflite" tables, 1240 x 422 to
//      433 x 300;
//   2. TransposeAndShade: transpose to 433 rows of 300, shading corrected on rows 17..416;
//   3. stability of image N against the previous pair's (a moving finger fuses from N alone);
//   4. the type-7 member of the fusion family over background, N and A (or N twice);
//   5. rows 17..416 of the fusion are the finished image.
//
// The background frame, background image and output image live as long as the object; images N,
// A and previous N only between BeginStream and EndStream. Every other buffer sits in the scratch
// slots or the fusion workspace, so after the first pair a stream allocates nothing.
//
// Thread-safety: none; the pipeline runs on the thread of the capture that owns it.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/exposure_fusion.h"
#include "imaging/fusion_workspace.h"
#include "imaging/gray_image.h"
#include "imaging/image_processor.h"
#include "sensor/imaging/scratch_slots.h"

namespace sensor::type7 {

// In place on a width x height image: rows c .. height - c with c = (height - 399) / 2 (17..416
// for 433 rows) get the row and column shading polynomials, p := 255 - C(j) R(n) (255 - p)
// clamped; rows outside stay. Rows beyond the image are never touched, whatever its height.
void CorrectShading(uint8_t* image, int width, int height);

// The fusion settings of a pair with a finger, and of an empty pair (every coefficient 0).
imaging::FusionSettings FingerFusionSettings();
imaging::FusionSettings EmptyFusionSettings();

class FramePipeline {
 public:
  FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  // The geometric correction; the model sets its calibration and rebuilds the tables at open.
  imaging::CImageProcessor& processor() { return processor_; }

  // out (433 x 300) := the corrected raw frame. Only when the processor's tables are 433 x 300;
  // with any other table size `out` is left as it was.
  void WarpRawFrame(const uint8_t* raw, uint8_t* out);
  // In place: the 300 rows of 433 become 433 rows of 300, then CorrectShading. False, image
  // unchanged, when the scratch slot cannot be had.
  [[nodiscard]] bool TransposeAndShade(uint8_t* image);

  // Takes the start frame (1240 x 422) of a capture as background frame: as it is when
  // `estimate` is false, else its block-maximum background (radius 16), so the ridges of a finger
  // lying on the sensor do not print through. The background image follows through steps 1-2.
  [[nodiscard]] bool TakeBackground(const uint8_t* start_frame, bool estimate);

  // Allocates images N, A and previous N and forgets the previous pair (the first pair of a
  // stream counts as still); false when the heap refuses. EndStream frees them.
  [[nodiscard]] bool BeginStream();
  void EndStream();
  bool streaming() const { return !image_n_.empty(); }

  // One frame-pair record (kRecordBytes): steps 1-5. False when not streaming or the work memory
  // cannot be had; the output image then keeps its content.
  [[nodiscard]] bool ProcessPair(const uint8_t* record);

  // Whether the last pair counted as still against the one before, and whether it had a finger.
  bool last_pair_stable() const { return last_stable_; }
  bool last_pair_finger() const { return last_finger_; }

  const uint8_t* output_image() const { return output_.data(); }
  uint8_t* mutable_output_image() { return output_.data(); }
  const uint8_t* background_frame() const { return background_frame_.data(); }
  const uint8_t* background_image() const { return background_image_.data(); }
  const uint8_t* image_n() const { return image_n_.data(); }
  const uint8_t* image_a() const { return image_a_.data(); }

  // Allocations of the scratch slots since construction (a steady stream makes none).
  uint64_t allocation_count() const { return slots_.allocation_count(); }
  // Frees the scratch slots and the fusion's work memory (the stream buffers stay).
  void ReleaseScratch();

 private:
  imaging::CImageProcessor processor_;
  imaging::ScratchSlots slots_;
  imaging::FusionWorkspace fusion_;
  imaging::GrayImage warp_in_, warp_out_;
  std::vector<uint8_t> background_frame_;
  std::vector<uint8_t> background_image_;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> image_n_, image_a_, previous_n_;
  bool have_previous_ = false;
  bool last_stable_ = true;
  bool last_finger_ = false;
};

}  // namespace sensor::type7
