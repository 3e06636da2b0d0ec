/*
 * Turns top-down 8-bit gray pixels into a complete BMP held in memory. GrayBmpSize is the gate: it
 * rejects unusable dimensions and fixes the total length, which WriteGrayBmp checks against the
 * output before it writes the first byte. Headers and palette go down first, then the rows from
 * last to first. EncodeGrayBmp and BuildBmpImage wrap that writer, one returning a new vector, the
 * other turning a 0 result into -1.
 */
#include "imaging/gray_bmp_writer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace scanner_api {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kExportPixelsPerMetre = 19687;
constexpr uint32_t kWsqDecodePixelsPerMetre = 19686;

// Rounds up to a multiple of 4: width 5 gives 8, width 8 stays 8. Widening before the addition
// keeps width + 3 from overflowing int.
size_t Stride(int width) { return (static_cast<size_t>(width) + 3) / 4 * 4; }

void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteHeaders(int width, int height, size_t total, GrayBmpLayout layout, uint8_t* out) {
  const auto data_length = static_cast<uint32_t>(total - kGrayBmpHeaderSize);
  const bool exported = layout == GrayBmpLayout::kExport;
  const uint32_t pixels_per_metre = exported ? kExportPixelsPerMetre : kWsqDecodePixelsPerMetre;
  // The zero fill supplies the fields not written below, such as compression (0 means
  // uncompressed) and the fourth byte of each palette entry.
  std::fill(out, out + kGrayBmpHeaderSize, uint8_t{0});
  out[0] = 0x42;
  out[1] = 0x4D;
  Put32(out + 2, static_cast<uint32_t>(total));
  Put32(out + 10, static_cast<uint32_t>(kGrayBmpHeaderSize));
  Put32(out + kFileHeaderSize, kInfoHeaderSize);
  Put32(out + 18, static_cast<uint32_t>(width));
  // A positive height declares bottom-up rows, the order WriteGrayBmp emits.
  Put32(out + 22, static_cast<uint32_t>(height));
  Put16(out + 26, 1);
  Put16(out + 28, 8);
  Put32(out + 34, exported ? data_length : 0);
  Put32(out + 38, pixels_per_metre);
  Put32(out + 42, pixels_per_metre);
  for (int i = 0; i < 256; ++i) {
    // The palette starts after both headers, at 14 + 40 = 54, and its 256 entries of 4 bytes end
    // at 1078, where the pixels begin.
    uint8_t* entry = out + 54 + 4 * i;
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
  }
}

}  // namespace

size_t GrayBmpSize(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t total =
      kGrayBmpHeaderSize + uint64_t{Stride(width)} * static_cast<uint64_t>(height);
  if (total > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<size_t>(total);
}

size_t WriteGrayBmp(std::span<const uint8_t> pixels, int width, int height, std::span<uint8_t> out,
                    GrayBmpLayout layout) {
  const size_t total = GrayBmpSize(width, height);
  if (total == 0 || out.size() < total) return 0;
  const size_t row = static_cast<size_t>(width);
  // Dividing avoids a product that could overflow. At width 10 and height 3, 29 bytes give 29 / 10
  // = 2 rows and are refused.
  if (pixels.size() / row < static_cast<size_t>(height)) return 0;
  WriteHeaders(width, height, total, layout, out.data());
  const size_t stride = Stride(width);
  uint8_t* dest = out.data() + kGrayBmpHeaderSize;
  for (int y = height - 1; y >= 0; --y, dest += stride) {
    const uint8_t* source = pixels.data() + static_cast<size_t>(y) * row;
    std::copy(source, source + row, dest);
    std::fill(dest + row, dest + stride, uint8_t{0});
  }
  return total;
}

std::vector<uint8_t> EncodeGrayBmp(std::span<const uint8_t> pixels, int width, int height,
                                   GrayBmpLayout layout) {
  std::vector<uint8_t> bmp(GrayBmpSize(width, height));
  if (WriteGrayBmp(pixels, width, height, bmp, layout) == 0) bmp.clear();
  return bmp;
}

int BuildBmpImage(const unsigned char* pixels, int width, int height, unsigned char* out,
                  int capacity) {
  const size_t total = GrayBmpSize(width, height);
  // A negative capacity has to stop here, because the cast to size_t below would make it enormous.
  if (pixels == nullptr || out == nullptr || capacity < 0 || total == 0) return -1;
  // The raw pointer carries no length, so the caller must guarantee width x height readable bytes.
  const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t written =
      WriteGrayBmp({pixels, pixel_count}, width, height, {out, static_cast<size_t>(capacity)},
                   GrayBmpLayout::kWsqDecode);
  return written == 0 ? -1 : 0;
}

}  // namespace scanner_api
