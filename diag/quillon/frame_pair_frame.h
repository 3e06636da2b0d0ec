// Frame reading of the Quillon models that alternate two frame requests
// (DkR550, DkR600, DkR700): which request a frame takes, the sensor settings
// sent before every second frame, the frame request with its retries, the
// pixel read and the frame-done echo, and the copy into the image, which
// happens also after a failed pixel read (the zeroed buffer then shows).
#pragma once

#include <cstdint>
#include <span>

#include "diag/common/is_image.h"
#include "diag/quillon/quillon_link.h"
#include "diag/quillon/shared_exposure_table.h"
#include "diag/quillon/trailer_frame.h"

namespace diag::quillon {

// Which of the two frame requests the odd frames take.
enum class FrameOrder {
  kOddFramesOn45,  // DkR600, DkR700
  kOddFramesOn46,  // DkR550
};

// The frame's place in its group of four: the frame index modulo 4, keeping
// its sign (an image never given an index keeps tag -1, so -1).
int FrameKindOf(int frame_index);
// The logical frame request of kind `k`.
int FrameRequestOf(FrameOrder order, int k);
// Whether the sensor settings go out before a frame of kind `k`.
inline bool SendsSettingsBefore(int k) { return k == 1 || k == 3; }

// One frame-pair read into `image`, whose tag A is the frame index: the
// settings packet from `exposure` before kinds 1 and 3 (its result is not
// checked; tag B then carries the normal-high exposure and `last_advanced`
// takes the advanced one; other kinds carry `last_advanced` in tag B); up to
// `tries` frame requests 10 ms apart (-793 when none are given; a request
// that fails on its last try returns its code without touching the pixels);
// the bulk read of the raw block; frame done with byte 0 of the answer.
// The image is image width x image height bytes from the start of the frame
// buffer, rows without gaps.
int ReadFramePairFrame(const QuillonLink& link, const FrameGeometry& g, FrameOrder order,
                       const SharedExposureTable& exposure, int& last_advanced,
                       std::span<uint8_t> frame_buffer, CISImage& image, int tries);

}  // namespace diag::quillon
