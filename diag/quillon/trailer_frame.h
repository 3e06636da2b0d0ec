// Frame reading of the Quillon models whose frames end in the HV7131
// sensor's 64-byte trailer (DkR400, DkR410, DkR500): the start shared with
// the frame-pair models (image created, sizes checked, frame buffer zeroed),
// the start-frame request with its retries, the pixel and trailer reads, the
// copy of the picture window and the trailer checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "diag/common/is_image.h"
#include "diag/quillon/quillon_link.h"

namespace diag::quillon {

// The frame of one model: the delivered image is cut from a pixel block of
// raw rows, starting `window_offset` bytes into each row.
struct FrameGeometry {
  int image_width = 320;
  int image_height = 240;
  int raw_width = 656;
  int raw_height = 480;
  int trailer_length = 64;
  int window_offset = 0;
};

// Creates the image at the geometry's image size; -95 when that is larger
// than the raw pixel block or the pixel block and trailer do not fit the
// frame buffer; else zero-fills the whole frame buffer and returns 0.
int StartFrameRead(const FrameGeometry& g, std::span<uint8_t> frame_buffer, CISImage& image);

// The trailer's verdict: 0, -94 (tag is not "HV7131"), -93 (image FIFO
// overflow, bit 0x10, tested first) or -144 (sensor failure, bit 0x01),
// with the text the device traces for a failure.
struct TrailerVerdict {
  int result = 0;
  std::string trace;
};
inline constexpr size_t kTrailerTagOffset = 4;
inline constexpr size_t kTrailerTagLength = 6;
inline constexpr size_t kTrailerStatusOffset = 11;
TrailerVerdict CheckTrailer(std::span<const uint8_t> trailer);

// How many bulk reads fetch one frame.
enum class FrameReads {
  kOne,             // pixels and trailer together, always
  kOneOnHighSpeed,  // together on a high-speed link, else pixels then trailer
};

// The whole trailer-protocol read of one frame into `image`: up to `tries`
// start-frame requests 10 ms apart (-793 when none are given), the bulk
// read(s), the window copy, then the trailer's verdict. The image keeps the
// copied pixels whatever the verdict; a failing bulk read returns at once.
// `source` names the model in the trace of a bad trailer.
int ReadTrailerFrame(const QuillonLink& link, const FrameGeometry& g, FrameReads reads,
                     bool high_speed, std::span<uint8_t> frame_buffer, CISImage& image, int tries,
                     const char* source);

}  // namespace diag::quillon
