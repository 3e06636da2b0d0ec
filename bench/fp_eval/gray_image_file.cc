/*
 * Decodes PGM and BMP files, read whole into memory, into one top-down grey layout. The file
 * name's extension picks the decoder, which then checks the signature, the sides and the length of
 * the pixel data before it allocates or copies pixels. A refusal at any stage comes back as
 * nullopt.
 */
#include "bench/fp_eval/gray_image_file.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace fp_eval {
namespace {

constexpr int kMaxSide = 16384;

bool SideOk(int64_t v) { return v > 0 && v <= kMaxSide; }

// Next decimal field of a PGM header (whitespace and # comments skipped).
bool PgmField(const std::vector<uint8_t>& b, size_t& pos, int64_t& value) {
  while (pos < b.size()) {
    if (b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
    } else if (std::isspace(b[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  if (pos >= b.size() || !std::isdigit(b[pos])) return false;
  value = 0;
  // Digits stop being taken once the value passes 262144, so a long run cannot overflow. 99999999
  // ends as 999999, still far above kMaxSide, and is refused by the caller.
  while (pos < b.size() && std::isdigit(b[pos]) && value <= kMaxSide * 16)
    value = value * 10 + (b[pos++] - '0');
  return true;
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  // Little-endian: starting from the highest byte, 34 12 becomes 0x1234. The caller must make sure
  // that the bytes exist.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// The weights add up to 1000 and the 500 rounds to nearest, so white stays 255.
int Gray(int r, int g, int bl) { return (299 * r + 587 * g + 114 * bl + 500) / 1000; }

}  // namespace

std::optional<GrayImage> DecodePgm(const std::vector<uint8_t>& b) {
  if (b.size() < 2 || b[0] != 'P' || b[1] != '5') return std::nullopt;
  size_t pos = 2;
  int64_t w = 0, h = 0, maxval = 0;
  if (!PgmField(b, pos, w) || !PgmField(b, pos, h) || !PgmField(b, pos, maxval))
    return std::nullopt;
  if (!SideOk(w) || !SideOk(h) || maxval != 255 || pos >= b.size()) return std::nullopt;
  ++pos;  // the single whitespace after maxval
  const size_t n = static_cast<size_t>(w * h);
  // Too few pixel bytes are refused; extra ones after the image are ignored.
  if (b.size() - pos < n) return std::nullopt;
  GrayImage img{static_cast<int>(w), static_cast<int>(h), {}};
  img.pixels.assign(b.begin() + static_cast<std::ptrdiff_t>(pos),
                    b.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return img;
}

std::optional<GrayImage> DecodeBmp(const std::vector<uint8_t>& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const uint32_t offset = Le(b, 10, 4);
  const uint32_t header = Le(b, 14, 4);
  const int32_t w = static_cast<int32_t>(Le(b, 18, 4));
  const int32_t raw_h = static_cast<int32_t>(Le(b, 22, 4));
  const int bits = static_cast<int>(Le(b, 28, 2));
  const uint32_t compression = Le(b, 30, 4);
  // INT32_MIN has to go before the sign is dropped below, since its negation does not fit in an
  // int32_t.
  if (header < 40 || compression != 0 || !SideOk(w) || raw_h == INT32_MIN) return std::nullopt;
  const bool bottom_up = raw_h > 0;
  const int h = bottom_up ? raw_h : -raw_h;
  if (!SideOk(h) || (bits != 8 && bits != 24 && bits != 32)) return std::nullopt;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
  const size_t stride = (static_cast<size_t>(w) * bits / 8 + 3) / 4 * 4;
  // The offset is tested first so that the subtraction cannot wrap, and dividing by the stride
  // avoids a large product.
  if (offset > b.size() || (b.size() - offset) / stride < static_cast<size_t>(h))
    return std::nullopt;
  uint8_t palette[256];
  // Starts as a grey ramp, so indices beyond the stored colours keep their own value.
  for (int i = 0; i < 256; ++i) palette[i] = static_cast<uint8_t>(i);
  if (bits == 8) {
    const size_t table = 14 + header;
    uint32_t colours = Le(b, 46, 4);
    if (colours == 0 || colours > 256) colours = 256;
    // Keeps the table in front of the pixel data, and so inside the file. With a 40-byte header
    // and offset 94, the table starts at 54 and at most 10 entries are read.
    if (table + 4 * colours > offset) colours = table < offset ? (offset - table) / 4 : 0;
    for (uint32_t i = 0; i < colours; ++i) {
      // Entries are stored blue, green, red, hence the reversed indices.
      palette[i] =
          static_cast<uint8_t>(Gray(b[table + 4 * i + 2], b[table + 4 * i + 1], b[table + 4 * i]));
    }
  }
  GrayImage img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  const int bytes = bits / 8;
  for (int y = 0; y < h; ++y) {
    // A positive height means the bottom row is stored first: with h = 3, output row 0 comes from
    // stored row 2.
    const size_t row = offset + stride * static_cast<size_t>(bottom_up ? h - 1 - y : y);
    for (int x = 0; x < w; ++x) {
      const size_t p = row + static_cast<size_t>(x) * bytes;
      img.pixels[static_cast<size_t>(y) * w + x] =
          bits == 8 ? palette[b[p]] : static_cast<uint8_t>(Gray(b[p + 2], b[p + 1], b[p]));
    }
  }
  return img;
}

std::optional<GrayImage> ReadGrayImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  auto ends_with = [&](const char* ext) {
    const std::string e(ext);
    if (path.size() < e.size()) return false;
    for (size_t i = 0; i < e.size(); ++i) {
      // Only the path's character is lowered, so ext must be given in lower case.
      if (std::tolower(static_cast<unsigned char>(path[path.size() - e.size() + i])) != e[i])
        return false;
    }
    return true;
  };
  if (ends_with(".pgm")) return DecodePgm(bytes);
  if (ends_with(".bmp")) return DecodeBmp(bytes);
  return std::nullopt;
}

}  // namespace fp_eval
