/*
 * Decodes a WSQ stream into 8-bit gray pixels in one forward pass. Run checks the start marker,
 * then passes each segment to Dispatch, whose readers keep tables, frame and resolution in
 * members. A block segment is decoded at once with the tables held at that moment and dequantized
 * into the coefficient plane, so the frame header, quantization table and named Huffman table must
 * come before it. The transform table is needed only at the end marker, where Finish rebuilds the
 * pixels. The first status other than kOk ends the decoding.
 */
#include "platform/wsq/wsq_decoder.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/wsq/internal/byte_reader.h"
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

// Reads a scale byte and then a 16-bit value. On a short read it returns false and leaves out
// unchanged.
bool ReadScaled16(ByteReader& in, double& out) {
  uint8_t scale = 0;
  uint16_t value = 0;
  if (!in.ReadU8(scale) || !in.ReadU16(value)) return false;
  out = FromScaled({scale, value});
  return true;
}

// The mean and scale undo the encoder's normalization: Finish computes pixel = coefficient * scale
// + mean.
struct FrameHeader {
  int width = 0;
  int height = 0;
  double mean = 0.0;
  double scale = 0.0;
};

// Walks the segments of one stream, keeping the tables in force, and fills
// the coefficient plane block by block.
class StreamDecoder {
 public:
  // The bytes are viewed through a span, not owned, so they must stay alive until Run returns.
  StreamDecoder(std::span<const uint8_t> data, const WsqDecodeLimits& limits)
      : in_(data), limits_(limits) {}

  WsqDecodeResult Run();

 private:
  WsqStatus NextMarker(uint8_t& code);
  WsqStatus ReadBody(ByteReader& body);
  WsqStatus Dispatch(uint8_t code);
  WsqStatus ReadTransformTable(ByteReader body);
  WsqStatus ReadQuantTable(ByteReader body);
  WsqStatus ReadHuffmanTables(ByteReader body);
  WsqStatus ReadFrameHeader(ByteReader body);
  WsqStatus ReadComment(ByteReader body);
  WsqStatus ReadRestartInterval(ByteReader body);
  WsqStatus ReadBlock(ByteReader body);
  void Dequantize(const BlockRange& block, std::span<const int> indices);
  WsqStatus Finish(WsqImage& image);

  // Cursor over the whole stream. Segment bodies get readers of their own, but the entropy data of
  // a block follows its header and is read directly from here.
  ByteReader in_;
  WsqDecodeLimits limits_;
  // A later transform, quantization or Huffman table replaces the earlier one and applies from
  // then on; the frame header may come only once.
  std::optional<FilterBank> bank_;
  std::optional<QuantTable> quant_;
  std::array<std::optional<HuffmanDecoder>, kHuffmanTableIds> huffman_;
  std::optional<FrameHeader> frame_;
  std::optional<SubbandLayout> layout_;
  Plane plane_;
  // Also the index in kBlocks of the next block, since a block header does not say which block it
  // starts.
  int blocks_read_ = 0;
  uint16_t restart_interval_ = 0;  // indices per interval; 0 = no restarts
  int ppi_ = -1;
  // Set by the first NIST comment even when it yields no resolution, so a later comment cannot
  // supply one.
  bool ppi_known_ = false;
};

// Expects a marker exactly at the cursor and does not search ahead for one. A single leftover byte
// counts as truncation, because both bytes are read before the prefix is checked.
WsqStatus StreamDecoder::NextMarker(uint8_t& code) {
  uint8_t prefix = 0;
  if (!in_.ReadU8(prefix) || !in_.ReadU8(code)) return WsqStatus::kTruncated;
  return prefix == kMarkerPrefix ? WsqStatus::kOk : WsqStatus::kBadSegment;
}

// The length field counts its own two bytes, so 2 means an empty body, and a smaller value must be
// refused before the unsigned subtraction wraps. Taking the body out as a span moves the cursor to
// the byte after the segment and keeps the segment's reader from running into what follows.
WsqStatus StreamDecoder::ReadBody(ByteReader& body) {
  uint16_t length = 0;
  std::span<const uint8_t> bytes;
  if (!in_.ReadU16(length)) return WsqStatus::kTruncated;
  if (length < 2) return WsqStatus::kBadSegment;
  if (!in_.ReadBytes(length - 2u, bytes)) return WsqStatus::kTruncated;
  body = ByteReader(bytes);
  return WsqStatus::kOk;
}

WsqStatus StreamDecoder::Dispatch(uint8_t code) {
  if (code == kSoi) return WsqStatus::kDuplicateSegment;
  // Codes outside the segment range are refused before a length is read for them. The end marker
  // does not arrive here, as Run handles it first.
  if (code < kSof || code > kCom) return WsqStatus::kBadSegment;
  ByteReader body({});
  if (WsqStatus s = ReadBody(body); s != WsqStatus::kOk) return s;
  switch (code) {
    case kSof:
      return ReadFrameHeader(body);
    case kSob:
      return ReadBlock(body);
    case kDtt:
      return ReadTransformTable(body);
    case kDqt:
      return ReadQuantTable(body);
    case kDht:
      return ReadHuffmanTables(body);
    case kDrt:
      return ReadRestartInterval(body);
    case kCom:
      return ReadComment(body);
    default:
      return WsqStatus::kBadSegment;
  }
}

// Only half of each symmetric filter is stored. Lengths 9 and 7 give (9 + 1) / 2 = 5 and (7 + 1) /
// 2 = 4 taps, while an even length of 8 gives 9 / 2 = 4.
WsqStatus StreamDecoder::ReadTransformTable(ByteReader body) {
  uint8_t low_length = 0, high_length = 0;
  if (!body.ReadU8(low_length) || !body.ReadU8(high_length)) return WsqStatus::kBadSegment;
  if (low_length == 0 || high_length == 0) return WsqStatus::kBadTable;
  // A symmetric pair is odd/odd (centre tap) or even/even (centre between
  // taps); one of each cannot rebuild the signal.
  const bool even = low_length % 2 == 0;
  if ((high_length % 2 == 0) != even) return WsqStatus::kBadTable;
  FilterBank bank;
  bank.even_length = even;
  bank.lowpass.resize((low_length + 1) / 2);
  bank.highpass.resize((high_length + 1) / 2);
  // Each tap takes 6 bytes: sign, scale and a 32-bit value. The 5 + 4 taps of a 9/7 pair therefore
  // need exactly 54 bytes.
  if (body.Remaining() != 6 * (bank.lowpass.size() + bank.highpass.size())) {
    return WsqStatus::kBadSegment;
  }
  for (auto* half : {&bank.lowpass, &bank.highpass}) {
    for (double& tap : *half) {
      uint8_t sign = 0, scale = 0;
      uint32_t value = 0;
      if (!body.ReadU8(sign) || !body.ReadU8(scale) || !body.ReadU32(value)) {
        return WsqStatus::kBadSegment;
      }
      if (sign > 1) return WsqStatus::kBadTable;
      tap = (sign ? -1.0 : 1.0) * FromScaled({scale, value});
    }
  }
  if (bank.even_length && EvenSynthesisScale(bank) == 0.0) return WsqStatus::kBadTable;
  bank_ = std::move(bank);
  return WsqStatus::kOk;
}

WsqStatus StreamDecoder::ReadQuantTable(ByteReader body) {
  if (body.Remaining() != kDqtLength - 2u) return WsqStatus::kBadSegment;
  QuantTable table;
  bool ok = ReadScaled16(body, table.bin_center);
  for (int k = 0; k < kSubbandCount; ++k) {
    // The && chain stops reading after the first failure, and the single check after the loop
    // reports it.
    ok = ok && ReadScaled16(body, table.q[k]) && ReadScaled16(body, table.z[k]);
  }
  if (!ok) return WsqStatus::kBadSegment;
  quant_ = table;
  return WsqStatus::kOk;
}

WsqStatus StreamDecoder::ReadHuffmanTables(ByteReader body) {
  if (body.AtEnd()) return WsqStatus::kBadSegment;
  // One segment may carry several tables back to back, so the loop runs until the body is used up.
  while (!body.AtEnd()) {
    uint8_t id = 0;
    std::span<const uint8_t> counts, values;
    if (!body.ReadU8(id) || !body.ReadBytes(kMaxCodeLength, counts)) return WsqStatus::kBadSegment;
    if (id >= kHuffmanTableIds) return WsqStatus::kBadTable;
    HuffmanTable table;
    size_t total = 0;
    // Stores each count and sums it in one step. The values are single bytes, so more than 256 of
    // them could not all differ.
    for (int l = 0; l < kMaxCodeLength; ++l) total += table.bits[l] = counts[l];
    if (total > 256) return WsqStatus::kBadTable;
    if (!body.ReadBytes(total, values)) return WsqStatus::kBadSegment;
    table.values.assign(values.begin(), values.end());
    // Replacing a table does not disturb earlier blocks, whose indices have already been turned
    // into coefficients.
    huffman_[id] = HuffmanDecoder::Create(table);
    if (!huffman_[id]) return WsqStatus::kBadTable;
  }
  return WsqStatus::kOk;
}

WsqStatus StreamDecoder::ReadFrameHeader(ByteReader body) {
  // The layout and plane are sized from the first header, and a second one would wipe out the
  // blocks already decoded.
  if (frame_) return WsqStatus::kDuplicateSegment;
  if (body.Remaining() != kSofLength - 2u) return WsqStatus::kBadSegment;
  uint8_t black = 0, white = 0, encoder = 0;
  uint16_t height = 0, width = 0, software = 0;
  FrameHeader f;
  // Black and white levels and the writer's numbers are informational.
  if (!body.ReadU8(black) || !body.ReadU8(white) || !body.ReadU16(height) || !body.ReadU16(width) ||
      !ReadScaled16(body, f.mean) || !ReadScaled16(body, f.scale) || !body.ReadU8(encoder) ||
      !body.ReadU16(software)) {
    return WsqStatus::kBadSegment;
  }
  f.width = width;
  f.height = height;
  // The product is taken in 64 bits because 65535 x 65535 does not fit an int. This check has to
  // precede the plane's allocation, which costs one double per pixel: 257 x 363 = 93,291 values.
  if (width == 0 || height == 0 || width > limits_.max_width || height > limits_.max_height ||
      int64_t(width) * height > limits_.max_pixels) {
    return WsqStatus::kBadDimensions;
  }
  frame_ = f;
  layout_.emplace(width, height);
  // The zeros are needed: Dequantize skips subbands without a bin width, and their coefficients
  // must then be 0.
  plane_ = {width, height, std::vector<double>(size_t(width) * height, 0.0)};
  return WsqStatus::kOk;
}

// Returns kOk for whatever text it finds, so a comment cannot make the decoding fail.
WsqStatus StreamDecoder::ReadComment(ByteReader body) {
  const std::span<const uint8_t> bytes = body.Rest();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Only the first NIST comment ahead of the image data describes the image.
  if (!ppi_known_ && blocks_read_ == 0 && IsNistComment(text)) {
    ppi_known_ = true;
    ppi_ = NistCommentPpi(text).value_or(-1);
  }
  return WsqStatus::kOk;
}

WsqStatus StreamDecoder::ReadRestartInterval(ByteReader body) {
  uint16_t interval = 0;
  if (!body.ReadU16(interval) || !body.AtEnd()) return WsqStatus::kBadSegment;
  // Takes effect for the blocks that follow; an interval of 0 switches restarts off again.
  restart_interval_ = interval;
  return WsqStatus::kOk;
}

WsqStatus StreamDecoder::ReadBlock(ByteReader body) {
  uint8_t id = 0;
  if (!body.ReadU8(id) || !body.AtEnd()) return WsqStatus::kBadSegment;
  // Tested before kBlocks is indexed, so one block too many cannot read past its end.
  if (blocks_read_ == static_cast<int>(kBlocks.size())) return WsqStatus::kDuplicateSegment;
  if (!frame_ || !quant_) return WsqStatus::kMissingSegment;
  if (id >= kHuffmanTableIds) return WsqStatus::kBadTable;
  if (!huffman_[id]) return WsqStatus::kMissingSegment;
  const BlockRange& block = kBlocks[blocks_read_++];
  // Counts the coefficients of the coded subbands only. The q > 0 test must agree with the skip in
  // Dequantize, which takes one index per coefficient and would otherwise run past the vector or
  // misplace values.
  size_t count = 0;
  for (int k = block.first; k <= block.last; ++k) {
    const Rect& r = layout_->subband(k);
    if (quant_->q[k] > 0.0) count += size_t(r.w) * r.h;
  }
  std::vector<int> indices(count, 0);
  // The internal:: prefix is required, as the plain name would find this member function instead.
  // The call reads on from the main cursor, where Run then expects the next marker.
  if (WsqStatus s = internal::ReadBlock(in_, *huffman_[id], restart_interval_, indices);
      s != WsqStatus::kOk) {
    return s;
  }
  Dequantize(block, indices);
  return WsqStatus::kOk;
}

// Places indices subband by subband and row by row, the same order in which the encoder's
// QuantizeBlock collects them.
void StreamDecoder::Dequantize(const BlockRange& block, std::span<const int> indices) {
  size_t i = 0;
  for (int k = block.first; k <= block.last; ++k) {
    const double q = quant_->q[k];
    if (q <= 0.0) continue;
    const double z = quant_->z[k];
    const Rect& r = layout_->subband(k);
    for (int y = r.y; y < r.y + r.h; ++y) {
      double* row = &plane_.values[size_t(y) * plane_.width];
      for (int x = r.x; x < r.x + r.w; ++x) {
        row[x] = DequantizeValue(indices[i++], q, z, quant_->bin_center);
      }
    }
  }
}

// Complete blocks imply a frame, layout and quantization table, since ReadBlock refuses to count a
// block without them. Only the transform table needs a check of its own.
WsqStatus StreamDecoder::Finish(WsqImage& image) {
  if (blocks_read_ < static_cast<int>(kBlocks.size()) || !bank_) {
    return WsqStatus::kMissingSegment;
  }
  WaveletTransform(*bank_).Synthesize(*layout_, plane_);
  image.width = frame_->width;
  image.height = frame_->height;
  image.ppi = ppi_;
  image.pixels.resize(plane_.values.size());
  for (size_t i = 0; i < plane_.values.size(); ++i) {
    // The added 0.5 makes the later truncation round to nearest: 127.6 becomes 128.1 and is stored
    // as 128.
    const double v = plane_.values[i] * frame_->scale + frame_->mean + 0.5;
    // Absurd transform taps can overflow to infinity or NaN; converting
    // those to an integer is undefined, so they become black like any
    // value below range.
    image.pixels[i] = !(v > 0.0) ? 0 : (v >= 255.0 ? 255 : static_cast<uint8_t>(v));
  }
  return WsqStatus::kOk;
}

WsqDecodeResult StreamDecoder::Run() {
  WsqDecodeResult result;
  uint8_t code = 0;
  // Any failure on the first marker, including empty input, is reported as kNotWsq and not as
  // truncation.
  if (NextMarker(code) != WsqStatus::kOk || code != kSoi) {
    result.status = WsqStatus::kNotWsq;
    return result;
  }
  for (;;) {
    result.status = NextMarker(code);
    if (result.status != WsqStatus::kOk) return result;
    // Bytes after the end marker are not looked at.
    if (code == kEoi) break;
    result.status = Dispatch(code);
    if (result.status != WsqStatus::kOk) return result;
  }
  result.status = Finish(result.image);
  if (!result.ok()) result.image = {};
  return result;
}

}  // namespace

WsqDecodeResult WsqDecode(std::span<const uint8_t> data, const WsqDecodeLimits& limits) {
  return StreamDecoder(data, limits).Run();
}

// The error_code overload reports a missing path without throwing, and directories are refused as
// well. An empty file does open and then comes back as kNotWsq.
WsqDecodeResult WsqDecodeFile(const std::filesystem::path& path, const WsqDecodeLimits& limits) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {WsqStatus::kFileError, {}};
  std::ifstream file(path, std::ios::binary);
  if (!file) return {WsqStatus::kFileError, {}};
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (file.bad()) return {WsqStatus::kFileError, {}};
  return WsqDecode(bytes, limits);
}

}  // namespace platform::wsq
