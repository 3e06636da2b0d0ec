// BmpToCaptureBuffer: decodes an 8-bit BMP (the network scanner's image
// format) into a top-down gray frame.
//
// The palette is not applied: the scanner writes a gray ramp, so the pixel
// indices are the gray levels. Bottom-up files (positive height) are turned
// over; top-down files (negative height) are copied as they are.
//
// Untrusted bytes: every read is checked against `length`; a file whose
// rows run past its end yields no frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sensor::type32 {

inline constexpr int kBmpPixelOffset = 1078;
inline constexpr int kBmpMaxSide = 4095;

// 1 with the frame (width x |height| bytes at the start of `frame`, which
// grows as needed), 0 for a missing argument, another format, dimensions
// out of 1..4095 or a truncated file.
int BmpToCaptureBuffer(const uint8_t* bmp, size_t length, int* width, int* height,
                       std::vector<uint8_t>* frame);

}  // namespace sensor::type32
