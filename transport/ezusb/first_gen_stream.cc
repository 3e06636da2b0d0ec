#include "transport/ezusb/first_gen_stream.h"

#include <algorithm>
#include <vector>

namespace transport::ezusb {
namespace {

// A line start is looked for only within the first line's length.
constexpr size_t kSearchPositions = kLineStreamBytes;
// Values of FF FF 00 and of the second marker's code, as 4-bit values.
constexpr uint8_t kMarker[] = {15, 15, 15, 15, 0, 0};
constexpr uint8_t kSecondCode[] = {8, 0};
constexpr size_t kMarkerValues = std::size(kMarker);
// Stream values from a line start to the second marker's code.
constexpr size_t kToSecondMarker = 2 * kSecondMarkerOffset;
// Values a full line-start check looks at: up to the second code's end.
constexpr size_t kStartCheckValues = kToSecondMarker + kMarkerValues + std::size(kSecondCode);

bool Matches(std::span<const uint8_t> values, size_t at, std::span<const uint8_t> pattern) {
  if (at + pattern.size() > values.size()) return false;
  return std::equal(pattern.begin(), pattern.end(), values.begin() + static_cast<ptrdiff_t>(at));
}

uint8_t PackedByte(std::span<const uint8_t> values, size_t k) {
  return static_cast<uint8_t>((values[2 * k] << 4) | values[2 * k + 1]);
}

bool CodeAccepts(uint8_t code, int number) {
  switch (code) {
    case kCodeAnyA:
    case kCodeAnyB:
    case kCodeAnyC:
      return true;
    case kCodeLines1To2:
      return number == 1 || number == 2;
    case kCodeLine0:
      return number == 0;
    default:
      return false;
  }
}

// Floor division by 16 for negative values too.
int FloorDiv16(int w) { return w >= 0 ? w / 16 : -((-w + 15) / 16); }

// Places the packed lines into the line buffer by their numbers, stopping
// where the numbering breaks.
void PlaceLines(std::span<const uint8_t> packed, std::span<uint8_t> line_buffer) {
  int previous = -1;
  for (size_t offset = 0; offset + kLineBytes <= packed.size(); offset += kLineBytes) {
    const std::span<const uint8_t> line = packed.subspan(offset, kLineBytes);
    const int k = ParseLineHeader(line);
    if (offset > 0 && k != previous + 1) break;
    if (k >= kFirstPlacedLine && k <= kLastPlacedLine) {
      uint8_t* row = &line_buffer[static_cast<size_t>(kLastPlacedLine - k) * kLinePixels];
      for (size_t x = 0; x < kLinePixels; ++x) {
        row[x] = static_cast<uint8_t>(255 - line[kLinePixelOffset + x]);
      }
    }
    previous = k < 303 ? k : -1;
  }
}

}  // namespace

int ParseLineHeader(std::span<const uint8_t> line) {
  if (line.size() < kLinePixelOffset) return -1;
  if (line[0] != 0xFF || line[1] != 0xFF || line[2] != 0x00) return -1;
  const int number = ((line[4] & 0x7E) << 5) | ((line[5] >> 1) & 0x3F);
  return CodeAccepts(line[3], number) ? number : -1;
}

int FindLineStart(std::span<uint8_t> stream) {
  for (uint8_t& b : stream) b &= 0x0F;
  const std::span<const uint8_t> values = stream;
  size_t s = 0;
  while (s < kSearchPositions && s + kMarkerValues <= values.size()) {
    if (!Matches(values, s, kMarker)) {
      ++s;
      continue;
    }
    if (Matches(values, s + kMarkerValues, kSecondCode)) {
      s += 4;  // the second marker of a line: its code 0x80 is no header code
      continue;
    }
    if (s + kStartCheckValues <= values.size() && Matches(values, s + kToSecondMarker, kMarker) &&
        Matches(values, s + kToSecondMarker + kMarkerValues, kSecondCode)) {
      return static_cast<int>(s);
    }
    ++s;
  }
  return -1;
}

int FindFirstLine(std::span<uint8_t> stream) {
  const int s = FindLineStart(stream);
  if (s < 0) return 0;
  // The start check saw the whole header, so these values are in the stream.
  uint8_t header[kLinePixelOffset];
  const std::span<const uint8_t> values =
      std::span<const uint8_t>(stream).subspan(static_cast<size_t>(s));
  for (size_t k = 0; k < kLinePixelOffset; ++k) header[k] = PackedByte(values, k);
  return ParseLineHeader(header);
}

int DecodeLines(std::span<uint8_t> stream, std::span<uint8_t> line_buffer) {
  if (line_buffer.size() < kLineBufferSize) return 0;
  const int s = FindLineStart(stream);
  if (s < 0) return 0;
  const std::span<const uint8_t> values =
      std::span<const uint8_t>(stream).subspan(static_cast<size_t>(s));
  size_t n = std::min(values.size() / 2, kMaxPackedLines * kLineBytes);
  n -= n % kLineBytes;
  std::vector<uint8_t> packed(n);
  for (size_t k = 0; k < n; ++k) packed[k] = PackedByte(values, k);

  PlaceLines(packed, line_buffer);
  return 1;
}

int DecodeNibbleFrame(std::span<uint8_t> stream, std::span<uint8_t> image) {
  if (image.size() < kFirstGenImageSize) return 0;
  std::vector<uint8_t> line_buffer(kLineBufferSize, 0);
  if (DecodeLines(stream, line_buffer) == 0) return 0;
  RemapFirstGenImage(line_buffer, image);
  return 1;
}

void RemapFirstGenImage(std::span<const uint8_t> line_buffer, std::span<uint8_t> image) {
  if (line_buffer.size() < kLineBufferSize || image.size() < kFirstGenImageSize) return;
  std::fill_n(image.begin(), kFirstGenImageSize, uint8_t{255});
  const int rows = static_cast<int>(kLineBufferRows);
  const int columns = static_cast<int>(kLinePixels);
  for (int i = 0; i < kFirstGenImageHeight; ++i) {
    const int v = (i + 6600) * i * 16 / 10000;
    const int fy = v & 15;
    const int r = (v >> 4) + 32;
    // The bottom sample reads row r + 1 and the byte after it; over the 320
    // rows r stays between 32 and 252, far from the end.
    if (r < 0 || r + 2 >= rows) continue;
    const int c = 4 * r + 8000;
    uint8_t* out = &image[static_cast<size_t>(i) * kFirstGenImageWidth];
    for (int j = 0; j < kFirstGenImageWidth; ++j) {
      const int w = c * (16 * j - 2240) / 10000;
      const int x = FloorDiv16(w) + 178;
      const int fx = w - 16 * FloorDiv16(w);
      if (x < 0 || x >= columns) continue;
      // P(r, x + 1) of the last column is the first byte of the next row, as
      // in the flat buffer.
      const uint8_t* top = &line_buffer[static_cast<size_t>(r * columns + x)];
      const uint8_t* bottom = top + columns;
      const int t = (top[1] * fx + top[0] * (16 - fx)) >> 4;
      const int b = (bottom[1] * fx + bottom[0] * (16 - fx)) >> 4;
      out[j] = static_cast<uint8_t>((t * (16 - fy) + b * fy) >> 4);
    }
  }
}

}  // namespace transport::ezusb
