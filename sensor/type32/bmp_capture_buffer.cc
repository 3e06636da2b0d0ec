/*
 * Decodes a BMP by checking its header fields against the length first, then copying each row
 * without its padding into a tightly packed frame.
 */
#include "sensor/type32/bmp_capture_buffer.h"

#include <cstdlib>
#include <cstring>

namespace sensor::type32 {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24));
}

}  // namespace

int BmpToCaptureBuffer(const uint8_t* bmp, size_t length, int* width, int* height,
                       std::vector<uint8_t>* frame) {
  if (bmp == nullptr || width == nullptr || height == nullptr || frame == nullptr) return 0;
  // The length test comes first: it covers the header reads below and keeps the later length -
  // kBmpPixelOffset from wrapping.
  if (length < kBmpPixelOffset || bmp[0] != 'B' || bmp[1] != 'M') return 0;
  if (Le16(bmp + 28) != 8) return 0;
  const int32_t w = Le32(bmp + 18);
  const int32_t h = Le32(bmp + 22);
  // Bounding h from below also keeps std::abs away from INT32_MIN, whose absolute value does not
  // fit.
  if (w < 1 || w > kBmpMaxSide || h == 0 || h < -kBmpMaxSide || h > kBmpMaxSide) return 0;
  const size_t rows = static_cast<size_t>(std::abs(h));
  // Rows are padded to multiples of 4: width 5 gives 8 / 4 * 4 = 8.
  const size_t stride = (static_cast<size_t>(w) + 3) / 4 * 4;
  // The last row needs only its pixels, not its padding.
  if ((length - kBmpPixelOffset) < (rows - 1) * stride + static_cast<size_t>(w)) return 0;
  const size_t bytes = static_cast<size_t>(w) * rows;
  if (frame->size() < bytes) frame->resize(bytes);
  const uint8_t* pixels = bmp + kBmpPixelOffset;
  for (size_t r = 0; r < rows; ++r) {
    // With 3 bottom-up rows, output row 0 reads file row 2.
    const size_t source = h > 0 ? rows - 1 - r : r;
    std::memcpy(frame->data() + r * static_cast<size_t>(w), pixels + source * stride,
                static_cast<size_t>(w));
  }
  *width = w;
  *height = static_cast<int>(rows);
  return 1;
}

}  // namespace sensor::type32
