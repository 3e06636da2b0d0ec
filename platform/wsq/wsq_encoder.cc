/*
 * Compresses an 8-bit gray image into a complete WSQ stream held in memory. WsqEncode validates
 * the input, normalizes the pixels, runs the wavelet transform, chooses bin widths for the bit
 * rate, and quantizes the three blocks into tokens. Writing starts only after that, because the
 * Huffman tables depend on the symbol counts of the blocks they serve. The Write helpers append
 * segments to one ByteWriter, and their order counts: the decoder needs the frame header and
 * tables before the block that uses them.
 */
#include "platform/wsq/wsq_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/wsq/internal/byte_writer.h"
#include "platform/wsq/internal/entropy_coder.h"
#include "platform/wsq/internal/huffman_table.h"
#include "platform/wsq/internal/markers.h"
#include "platform/wsq/internal/nist_comment.h"
#include "platform/wsq/internal/quantizer.h"
#include "platform/wsq/internal/scaled_number.h"
#include "platform/wsq/internal/subband_layout.h"
#include "platform/wsq/internal/wavelet_transform.h"

namespace platform::wsq {

namespace {

using namespace internal;

// The 16-bit segment length includes its own two bytes, which leaves 65533 for the text.
constexpr size_t kMaxCommentBytes = 0xFFFF - 2;
// Frame header fields that identify the writer.
constexpr uint8_t kBlackLevel = 0;
constexpr uint8_t kWhiteLevel = 255;
constexpr uint8_t kEncoderNumber = 2;
constexpr uint16_t kSoftwareNumber = 0;

// Both values go into the frame header, and the decoder applies value * scale + mean to get the
// pixels back.
struct Normalization {
  double mean = 0.0;
  double scale = 0.0;  // 0 for a flat image
};

// Shift and scale that map the pixels into about +-128, rounded to their
// stored precision so the decoder inverts exactly what was applied.
Normalization Normalize(std::span<const uint8_t> pixels, Plane& plane) {
  // Needs at least one pixel, because the sum is divided by the count; ValidInput ensures it.
  double sum = 0.0;
  uint8_t lo = 255, hi = 0;
  for (uint8_t p : pixels) {
    sum += p;
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  Normalization n;
  n.mean = RoundToScaled(sum / pixels.size(), kScaled16Max);
  // Uses the larger distance from the already rounded mean. With pixels from 0 to 255 and a mean
  // of 100, the distances are 100 and 155, so the scale is about 155 / 128 = 1.21; 255 then maps
  // to about 128 and 0 to about -83.
  n.scale = RoundToScaled(std::max(n.mean - lo, hi - n.mean) / 128.0, kScaled16Max);
  plane.values.resize(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    // A flat image has scale 0, so the division is skipped and the plane holds only zeros.
    plane.values[i] = n.scale > 0.0 ? (pixels[i] - n.mean) / n.scale : 0.0;
  }
  return n;
}

// Quantization indices of a block's coded subbands, subband by subband, row by row.
std::vector<int> QuantizeBlock(const Plane& plane, const SubbandLayout& layout,
                               const QuantTable& table, const BlockRange& block) {
  std::vector<int> indices;
  for (int k = block.first; k <= block.last; ++k) {
    // The decoder applies the same test to the table it reads, so subbands left out here are not
    // expected there.
    if (table.q[k] <= 0.0) continue;
    const Rect& r = layout.subband(k);
    for (int y = r.y; y < r.y + r.h; ++y) {
      const double* row = &plane.values[size_t(y) * plane.width];
      for (int x = r.x; x < r.x + r.w; ++x) {
        indices.push_back(QuantizeValue(row[x], table.q[k], table.z[k]));
      }
    }
  }
  return indices;
}

void WriteMarker(uint8_t code, ByteWriter& out) {
  out.U8(kMarkerPrefix);
  out.U8(code);
}

void WriteScaled16(double x, ByteWriter& out) {
  const ScaledNumber n = ToScaled(x, kScaled16Max);
  out.U8(n.scale);
  out.U16(static_cast<uint16_t>(n.value));
}

// The text must not exceed kMaxCommentBytes, or the cast would cut the length. WsqEncode checks
// both of its comments beforehand.
void WriteComment(std::string_view text, ByteWriter& out) {
  WriteMarker(kCom, out);
  out.U16(static_cast<uint16_t>(text.size() + 2));
  out.Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void WriteTransformTable(const FilterBank& bank, ByteWriter& out) {
  WriteMarker(kDtt, out);
  // The 4 covers the length field and the two filter lengths. With 5 + 4 stored taps the result is
  // 4 + 54 = 58.
  out.U16(static_cast<uint16_t>(4 + 6 * (bank.lowpass.size() + bank.highpass.size())));
  // Recovers the full filter length from the stored half: 5 taps give 2 * 5 - 1 = 9 in an odd
  // bank, and 4 give 8 in an even one.
  const size_t odd = bank.even_length ? 0 : 1;
  out.U8(static_cast<uint8_t>(2 * bank.lowpass.size() - odd));
  out.U8(static_cast<uint8_t>(2 * bank.highpass.size() - odd));
  for (const auto* half : {&bank.lowpass, &bank.highpass}) {
    for (double tap : *half) {
      // The sign has a byte of its own, so only the magnitude is scaled.
      const ScaledNumber n = ToScaled(std::fabs(tap), kScaled32Max);
      out.U8(tap < 0 ? 1 : 0);
      out.U8(n.scale);
      out.U32(n.value);
    }
  }
}

void WriteQuantTable(const QuantTable& table, ByteWriter& out) {
  WriteMarker(kDqt, out);
  out.U16(kDqtLength);
  WriteScaled16(table.bin_center, out);
  for (int k = 0; k < kSubbandCount; ++k) {
    WriteScaled16(table.q[k], out);
    WriteScaled16(table.z[k], out);
  }
}

void WriteRestartInterval(uint16_t interval, ByteWriter& out) {
  WriteMarker(kDrt, out);
  out.U16(4);
  out.U16(interval);
}

void WriteFrameHeader(int width, int height, const Normalization& n, ByteWriter& out) {
  WriteMarker(kSof, out);
  out.U16(kSofLength);
  out.U8(kBlackLevel);
  out.U8(kWhiteLevel);
  // Height goes before width, the order in which the decoder's ReadFrameHeader takes them.
  out.U16(static_cast<uint16_t>(height));
  out.U16(static_cast<uint16_t>(width));
  WriteScaled16(n.mean, out);
  WriteScaled16(n.scale, out);
  out.U8(kEncoderNumber);
  out.U16(kSoftwareNumber);
}

void WriteHuffmanTable(uint8_t id, const HuffmanTable& table, ByteWriter& out) {
  WriteMarker(kDht, out);
  // The 3 stands for the two length bytes and the table id; the code counts and the values make up
  // the rest.
  out.U16(static_cast<uint16_t>(3 + kMaxCodeLength + table.values.size()));
  out.U8(id);
  out.Bytes(table.bits);
  out.Bytes(table.values);
}

void WriteBlockHeader(uint8_t table_id, ByteWriter& out) {
  WriteMarker(kSob, out);
  out.U16(kSobLength);
  out.U8(table_id);
}

// Restart markers go only between intervals, numbered from 0: three intervals get markers 0 and 1,
// and a single interval gets none.
void WriteIntervals(const std::vector<std::vector<Token>>& intervals, const HuffmanCodes& codes,
                    ByteWriter& out) {
  for (size_t i = 0; i < intervals.size(); ++i) {
    if (i > 0) WriteRestartMarker(static_cast<int>(i - 1), out);
    WriteBlock(intervals[i], codes, out);
  }
}

// The sides are checked first, so the 64-bit product is positive and cannot overflow. A buffer
// longer than the image is accepted, and NaN or infinite bit rates are refused by isfinite.
bool ValidInput(std::span<const uint8_t> pixels, int width, int height, int depth,
                const WsqEncodeOptions& options) {
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF || depth != 8) return false;
  const int64_t count = int64_t(width) * height;
  if (count > kDefaultMaxPixels || pixels.size() < size_t(count)) return false;
  if (!std::isfinite(options.bit_rate) || options.bit_rate <= 0.0) return false;
  if (options.filter_bank != WsqFilterBank::kStandard &&
      options.filter_bank != WsqFilterBank::kEvenLength) {
    return false;
  }
  return options.comment.size() <= kMaxCommentBytes;
}

}  // namespace

WsqEncodeResult WsqEncode(std::span<const uint8_t> pixels, int width, int height, int depth,
                          const WsqEncodeOptions& options) {
  if (!ValidInput(pixels, width, height, depth, options)) return {WsqStatus::kInvalidArgument, {}};
  // Drops surplus bytes, which would otherwise count towards the mean and scale and enlarge the
  // plane.
  pixels = pixels.first(size_t(width) * height);
  // A caller's NIST comment is merged into the generated one; other text gets a segment of its
  // own. The generated comment is written first, and the decoder takes the resolution from the
  // first NIST comment it meets.
  const bool merge_comment = IsNistComment(options.comment);
  const std::string nist_comment = BuildNistComment(width, height, options.ppi, options.bit_rate,
                                                    merge_comment ? options.comment : "");
  // Merging can lengthen a comment that passed ValidInput, so the result is measured again.
  if (nist_comment.size() > kMaxCommentBytes) return {WsqStatus::kInvalidArgument, {}};

  Plane plane{width, height, {}};
  const Normalization norm = Normalize(pixels, plane);
  const SubbandLayout layout(width, height);
  const FilterBank bank =
      options.filter_bank == WsqFilterBank::kEvenLength ? EvenFilterBank() : StandardFilterBank();
  WaveletTransform(bank).Analyze(layout, plane);
  const QuantTable quant = ComputeBinWidths(SubbandVariances(plane, layout), options.bit_rate);

  // Block 1 has a table of its own; blocks 2 and 3 share one built from both.
  // Each block is a list of restart intervals (one without restarts).
  std::array<std::vector<std::vector<Token>>, 3> tokens;
  std::array<std::array<uint32_t, 256>, 2> counts{};
  for (int b = 0; b < 3; ++b) {
    tokens[b] = TokenizeIntervals(QuantizeBlock(plane, layout, quant, kBlocks[b]),
                                  options.restart_interval);
    for (const std::vector<Token>& interval : tokens[b]) {
      // Block 0 feeds the first histogram, and blocks 1 and 2 add to the second, summed over all
      // their restart intervals.
      CountSymbols(interval, counts[b == 0 ? 0 : 1]);
    }
  }
  const std::array<HuffmanTable, 2> tables = {BuildHuffmanTable(counts[0]),
                                              BuildHuffmanTable(counts[1])};
  const std::optional<HuffmanCodes> codes0 = AssignCodes(tables[0]);
  const std::optional<HuffmanCodes> codes1 = AssignCodes(tables[1]);
  if (!codes0 || !codes1) return {WsqStatus::kInvalidArgument, {}};

  ByteWriter out;
  WriteMarker(kSoi, out);
  WriteComment(nist_comment, out);
  if (!options.comment.empty() && !merge_comment) WriteComment(options.comment, out);
  WriteTransformTable(bank, out);
  WriteQuantTable(quant, out);
  // Can be left out for 0, because the decoder starts with restarts switched off.
  if (options.restart_interval != 0) WriteRestartInterval(options.restart_interval, out);
  WriteFrameHeader(width, height, norm, out);
  WriteHuffmanTable(0, tables[0], out);
  WriteBlockHeader(0, out);
  WriteIntervals(tokens[0], *codes0, out);
  // Written once for both remaining blocks, whose headers name table 1.
  WriteHuffmanTable(1, tables[1], out);
  for (int b = 1; b < 3; ++b) {
    WriteBlockHeader(1, out);
    WriteIntervals(tokens[b], *codes1, out);
  }
  WriteMarker(kEoi, out);
  return {WsqStatus::kOk, out.Take()};
}

}  // namespace platform::wsq
