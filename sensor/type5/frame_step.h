// The device-free part of the type-5 frame step: from the background taken at capture start and
// each raw frame pair (N and A, 896 x 432) to the finished 320 x 480 image. Per pair: both frames
// are transposed in place and normalised to working images, image N is compared with the previous
// pair's (a moving finger composes from N alone), and the composition's centre is cut out.
//
// The background frame, background image and output image live as long as the object; images N,
// A and previous N only between BeginStream and EndStream. Every other buffer sits in the
// composer's scratch slots, so after the first pair a stream allocates nothing.
//
// Thread-safety: none; the frame step runs on the thread of the capture that owns it.
#pragma once

#include <cstdint>
#include <vector>

#include "sensor/type5/frame_composer.h"

namespace sensor::type5 {

class FrameStep {
 public:
  FrameStep();
  FrameStep(const FrameStep&) = delete;
  FrameStep& operator=(const FrameStep&) = delete;

  FrameComposer& composer() { return composer_; }

  // Takes the start frame (896 x 432) of a capture as background: as it is without a finger, as
  // its block-maximum background (radius 16) with one, so the ridges do not print through. The
  // stored background frame ends up transposed, and the background image is its working image.
  [[nodiscard]] bool TakeBackground(const uint8_t* start_frame, bool finger_on);

  // Allocates images N, A and previous N and forgets the previous pair; false when the heap
  // refuses. EndStream frees them.
  [[nodiscard]] bool BeginStream();
  void EndStream();
  bool streaming() const { return !image_n_.empty(); }

  // One frame pair: N and A are transposed in place (the caller's record then holds the
  // transposed frames). Fills the output image; false when not streaming or the work memory
  // cannot be had.
  [[nodiscard]] bool ProcessPair(uint8_t* frame_n, uint8_t* frame_a, bool finger_on,
                                 bool cropped_window);

  // Whether the last pair counted as still against the one before (always for a stream's first).
  bool last_pair_stable() const { return last_stable_; }

  const uint8_t* output_image() const { return output_.data(); }
  uint8_t* mutable_output_image() { return output_.data(); }
  const uint8_t* background_frame() const { return background_frame_.data(); }
  const uint8_t* background_image() const { return background_image_.data(); }

  // Frees the composer's scratch slots (the stream buffers stay until EndStream).
  void ReleaseScratch() { composer_.Release(); }

 private:
  FrameComposer composer_;
  std::vector<uint8_t> background_frame_;
  std::vector<uint8_t> background_image_;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> image_n_, image_a_, previous_n_;
  bool have_previous_ = false;
  bool last_stable_ = true;
};

}  // namespace sensor::type5
