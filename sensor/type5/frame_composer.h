// The image operations of the type-5 frame step, over the object's scratch slots: the in-place
// transpose of a raw frame into portrait orientation, the cut and resize of the calibrated sensing
// area into a working image, and the composition of one finished image from the background, frame
// A and a second frame (the type-5 member of the two-frame fusion family, with the cropped-window
// mode that the transport's cropped-window state asks for).
//
// Every buffer comes from the scratch slots or the fusion workspace and is kept from frame to
// frame: once they have grown to the frame sizes a streamed frame allocates nothing (see
// allocation_count). Release frees them all.
//
// Thread-safety: none; one composer belongs to one sensor object and its capture thread.
#pragma once

#include <cstdint>

#include "imaging/bicubic_resize.h"
#include "imaging/exposure_fusion.h"
#include "imaging/fusion_workspace.h"
#include "sensor/imaging/scratch_slots.h"

namespace sensor::type5 {

// Settings of one composition: the fusion's gains and ramp, and whether the transport is in its
// cropped-window state.
struct CompositionSettings {
  imaging::FusionSettings fusion;
  bool cropped_window = false;
};

// What the frame step passes with the finger on the sensor, and without.
CompositionSettings FingerCompositionSettings(bool cropped_window);
CompositionSettings EmptyCompositionSettings(bool cropped_window);

// The box of the cropped-window mode: rows top..bottom-1, columns left..right-1.
struct WindowBox {
  int top = 0, left = 0, bottom = 0, right = 0;
  int height() const { return bottom - top; }
  int width() const { return right - left; }
};

// The box around the pixels of `frame_a` that differ from its first pixel; the whole frame when
// none does (a uniform frame has no window to find).
WindowBox FindWindowBox(const uint8_t* frame_a, int width, int height);

class FrameComposer {
 public:
  FrameComposer();
  FrameComposer(const FrameComposer&) = delete;
  FrameComposer& operator=(const FrameComposer&) = delete;

  // Sensing area cut from a transposed frame; sides below 4 are refused (false, nothing changed).
  bool SetCrop(int crop_width, int crop_height);
  int crop_width() const { return crop_width_; }
  int crop_height() const { return crop_height_; }

  // In place: the 432 rows of 896 become 896 rows of 432. False, frame unchanged, when the
  // scratch slot cannot be had.
  [[nodiscard]] bool TransposeFrame(uint8_t* frame);

  // destination (352 x 496) := the centred crop of the transposed frame (432 x 896), resized.
  // A crop too small to resize gives a zero destination. False, destination unchanged, when the
  // scratch slots cannot be had.
  [[nodiscard]] bool NormalizeFrameGeometry(const uint8_t* transposed, uint8_t* destination);

  // out (height x width) := the composition of background G, frame A and frame B. In the
  // cropped-window mode the fusion runs on the box of A's window only and the rest of `out` is
  // white. An odd last row or column (of the frame, or of the box) is copied from its neighbour.
  // False, `out` unchanged, when the work memory cannot be had or a size is negative.
  [[nodiscard]] bool ComposeFingerImage(const uint8_t* background, const uint8_t* frame_a,
                                        const uint8_t* frame_b, uint8_t* out, int height, int width,
                                        const CompositionSettings& settings);

  // Scratch slot `slot` as a byte buffer of `size` (for the frame step's own buffers).
  uint8_t* ScratchBuffer(int slot, size_t size) { return slots_.GetScratchBuffer(slot, size); }

  // The fusion's intermediate planes and levels of the last composition, for diagnosis.
  const imaging::FusionWorkspace& fusion_workspace() const { return fusion_; }
  // Allocations made by the scratch slots since construction (the fusion and resize work memory
  // grows alongside them, on the same requests).
  uint64_t allocation_count() const { return slots_.allocation_count(); }

  // Frees every scratch slot and the work memory.
  void Release();

 private:
  bool ComposeWindow(const uint8_t* background, const uint8_t* frame_a, const uint8_t* frame_b,
                     uint8_t* out, int height, int width, const CompositionSettings& settings);
  bool Fuse(const uint8_t* background, const uint8_t* frame_a, const uint8_t* frame_b, uint8_t* out,
            int height, int width, const imaging::FusionSettings& settings);

  imaging::ScratchSlots slots_;
  imaging::FusionWorkspace fusion_;
  imaging::BicubicResizeWorkspace resize_;
  int crop_width_;
  int crop_height_;
};

}  // namespace sensor::type5
