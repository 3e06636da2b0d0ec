/*
 * Decoding has two stages: ReadLayout turns the headers into a BmpLayout or refuses the data, and
 * the row converters then follow raw pointers with no checks of their own, relying on that layout.
 * Palette colours are reduced to a gray table once per image, so an indexed pixel costs one
 * lookup. ReadGrayBmp fills the output from the top row down and picks the matching stored row for
 * each. ReadGrayBmpFile loads the file into memory and passes the bytes to the same decoder, so
 * both entry points apply the same header rules.
 */
#include "image_api/bmp_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "image_api/internal/little_endian_reader.h"

namespace image_api {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr size_t kPaletteStart = kFileHeaderSize + kInfoHeaderSize;
constexpr uint32_t kMaxPaletteEntries = 256;
// Larger than any acceptable file (2550 x 2550 at 32 bits is about 26 MB),
// so a huge file is refused before it is read.
constexpr uintmax_t kMaxFileBytes = 64u << 20;

// Filled only by ReadLayout once its checks have passed; height is already a magnitude here, with
// the sign kept in bottom_up. Stride counts the bytes of one stored row including its padding.
struct BmpLayout {
  int width = 0;
  int height = 0;
  bool bottom_up = true;
  int bits = 0;
  uint32_t palette_entries = 0;
  size_t stride = 0;
  size_t pixel_offset = 0;
};

bool SupportedDepth(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

uint32_t DefaultPaletteEntries(int bits) { return bits <= 8 ? 1u << bits : 0u; }

// Checks the headers and that palette and pixels lie inside the data.
std::optional<BmpLayout> ReadLayout(std::span<const uint8_t> bmp, BmpLimits limits) {
  const LittleEndianReader in(bmp);
  // This one length check covers the 54 header bytes, and every field read below ends by byte 50,
  // which is why the optionals are dereferenced without a test.
  if (!in.Has(0, kPaletteStart) || bmp[0] != 0x42 || bmp[1] != 0x4D) return std::nullopt;
  const auto info_size = in.U32(kFileHeaderSize);
  const auto width = in.I32(18), height = in.I32(22);
  const auto bits = in.U16(28);
  const auto compression = in.U32(30), colours_used = in.U32(46), pixel_offset = in.U32(10);
  if (*info_size != kInfoHeaderSize || *compression != 0 || !SupportedDepth(*bits)) {
    return std::nullopt;
  }
  // Widened before negating, because the magnitude of the smallest 32-bit value does not fit in an
  // int32_t.
  const int64_t height_magnitude = *height < 0 ? -int64_t{*height} : int64_t{*height};
  if (*width < 1 || *width > limits.max_width || height_magnitude < 1 ||
      height_magnitude > limits.max_height || *colours_used > kMaxPaletteEntries) {
    return std::nullopt;
  }
  BmpLayout layout;
  layout.width = *width;
  layout.height = static_cast<int>(height_magnitude);
  layout.bottom_up = *height > 0;
  layout.bits = *bits;
  // A count of zero means the full table for the depth: 16 entries at 4 bits, none at 24 or 32
  // bits. A direct-colour file may still state a count, and its palette is then skipped.
  layout.palette_entries = *colours_used != 0 ? *colours_used : DefaultPaletteEntries(*bits);
  // Rows are padded to whole 32-bit words: 10 pixels at 24 bits are 240 bits, (240 + 31) / 32
  // gives 8 words, so the stride is 32 bytes for 30 bytes of pixels.
  layout.stride =
      (static_cast<size_t>(layout.bits) * static_cast<size_t>(layout.width) + 31) / 32 * 4;
  // Writers that leave a gap before the pixels say so in the offset; an
  // offset into the headers or the palette is a writer's slip, and the
  // pixels then follow the palette directly, as in every plain BMP.
  const size_t palette_end = kPaletteStart + 4 * size_t{layout.palette_entries};
  // With 256 entries the palette ends at 54 + 1024 = 1078, so a stated offset of 0 becomes 1078
  // while 1100 is kept.
  layout.pixel_offset = std::max<size_t>(*pixel_offset, palette_end);
  const size_t block = layout.stride * static_cast<size_t>(layout.height);
  // Since the pixels start no earlier than the palette's end, this check covers the palette too.
  // It counts the padding of the last row, so data cut short there is refused.
  if (!in.Has(layout.pixel_offset, block)) return std::nullopt;
  return layout;
}

// Gray value of every palette index; indices beyond the palette stay black.
std::array<uint8_t, 256> PaletteGrays(std::span<const uint8_t> bmp, uint32_t entries) {
  std::array<uint8_t, 256> grays{};
  for (uint32_t i = 0; i < entries && i < grays.size(); ++i) {
    const uint8_t* entry = bmp.data() + kPaletteStart + 4 * size_t{i};
    // The sum is formed in int and cannot wrap: 10, 20 and 40 give 70 / 3 = 23. The entry's fourth
    // byte is ignored.
    grays[i] = static_cast<uint8_t>((entry[0] + entry[1] + entry[2]) / 3);
  }
  return grays;
}

void ConvertIndexedRow(const uint8_t* row, const BmpLayout& layout,
                       const std::array<uint8_t, 256>& grays, uint8_t* out) {
  const int bits = layout.bits;
  if (bits == 8) {  // the usual fingerprint BMP: one palette index per byte
    for (int j = 0; j < layout.width; ++j) out[j] = grays[row[j]];
    return;
  }
  const unsigned mask = 0xFFu >> (8 - bits);
  for (int j = 0; j < layout.width; ++j) {
    const size_t bit = static_cast<size_t>(j) * static_cast<size_t>(bits);
    // Pixels are packed from the high bits down. At 4 bits, pixel 0 shifts by 4 and takes the high
    // nibble, and pixel 1 shifts by 0 and takes the low one; at 1 bit, pixel 10 is in byte 1 with
    // a shift of 5.
    const unsigned index = (row[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & mask;
    out[j] = grays[index];
  }
}

void ConvertDirectRow(const uint8_t* row, const BmpLayout& layout, uint8_t* out) {
  // Three or four bytes per pixel; at 32 bits the fourth byte is stepped over and has no effect on
  // the gray value.
  const size_t step = static_cast<size_t>(layout.bits / 8);
  for (int j = 0; j < layout.width; ++j) {
    const uint8_t* pixel = row + static_cast<size_t>(j) * step;
    out[j] = static_cast<uint8_t>((pixel[0] + pixel[1] + pixel[2]) / 3);
  }
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::optional<std::vector<uint8_t>> ReadWholeFile(const char* path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  // The error_code overload reports a failed size query here instead of throwing. An empty file
  // passes and is refused later by the header check.
  if (error || size > kMaxFileBytes) return std::nullopt;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // Shrinks the buffer to what was really read, so a short read leaves no zero bytes at the end
  // that could pass for pixels.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  return bytes;
}

}  // namespace

std::optional<GrayImage> ReadGrayBmp(std::span<const uint8_t> bmp, BmpLimits limits) {
  const auto layout = ReadLayout(bmp, limits);
  if (!layout) return std::nullopt;
  const auto grays = PaletteGrays(bmp, layout->palette_entries);
  GrayImage image{layout->width, layout->height, {}};
  const size_t width = static_cast<size_t>(layout->width);
  image.pixels.resize(width * static_cast<size_t>(layout->height));
  for (int y = 0; y < layout->height; ++y) {
    // For a bottom-up image of height 3, output row 0 comes from stored row 2 and output row 2
    // from stored row 0.
    const int stored = layout->bottom_up ? layout->height - 1 - y : y;
    const uint8_t* row =
        bmp.data() + layout->pixel_offset + static_cast<size_t>(stored) * layout->stride;
    uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * width;
    if (layout->bits <= 8) {
      ConvertIndexedRow(row, *layout, grays, out);
    } else {
      ConvertDirectRow(row, *layout, out);
    }
  }
  return image;
}

BmpFileResult ReadGrayBmpFile(const char* path, BmpLimits limits) {
  BmpFileResult result;
  std::error_code error;
  // Null is tested first so that no path is built from it.
  if (path == nullptr || !std::filesystem::exists(path, error)) {
    result.status = BmpFileStatus::kMissing;
    return result;
  }
  const auto bytes = ReadWholeFile(path);
  // The result starts out as kRefused, so the early returns from here on need not set a status.
  if (!bytes) return result;
  auto image = ReadGrayBmp(*bytes, limits);
  if (!image) return result;
  result.status = BmpFileStatus::kLoaded;
  result.image = std::move(*image);
  return result;
}

}  // namespace image_api
