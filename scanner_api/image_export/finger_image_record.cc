/*
 * Builds a record holding one finger image: a general header, a finger header, then the pixels
 * either raw or as a WSQ stream. MakeFingerImageRecord checks the image, chooses the form and, for
 * WSQ, takes the bit rate from how much of the image is busy. The two int-returning functions wrap
 * it for callers with raw pointers, one filling a caller's buffer and the other writing a file,
 * and both answer 1 for success and 0 for failure.
 */
#include "scanner_api/image_export/finger_image_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "scanner_api/image_export/internal/wsq_record_data.h"

namespace scanner_api {
namespace {

constexpr uint16_t kCaptureDeviceId = 0x0402;
constexpr uint16_t kAcquisitionLevel = 31;
constexpr uint16_t kResolutionPpi = 500;
constexpr uint8_t kScaleUnitsPixelsPerInch = 1;
constexpr uint8_t kPixelDepth = 8;
constexpr uint8_t kFingerQuality = 254;
constexpr size_t kGeneralHeaderSize = 32;
constexpr size_t kFingerHeaderSize = 14;

constexpr int kBlockSide = 8;
constexpr int kBrightLevel = 180;
constexpr int kFewestBrightInBusyBlock = 6;
constexpr int kMostBrightInBusyBlock = 58;
constexpr float kMaxRatio = 7.5f;
constexpr float kBusyImageBitRate = 12.0f;

// Appends to a vector it only refers to, so the vector must outlive the writer. Values are split
// by shifts, which makes the output independent of the host's byte order: U32(0x00012345) appends
// 00 01 23 45.
class BigEndianWriter {
 public:
  explicit BigEndianWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Bytes(std::initializer_list<uint8_t> bytes) { out_.insert(out_.end(), bytes); }
  void U8(uint8_t value) { out_.push_back(value); }
  void U16(uint16_t value) {
    Bytes({static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  }
  void U32(uint32_t value) {
    U16(static_cast<uint16_t>(value >> 16));
    U16(static_cast<uint16_t>(value));
  }

 private:
  std::vector<uint8_t>& out_;
};

// The writes must add up to 32 bytes, because the finger header follows directly; a field added or
// widened here shifts everything behind it.
void WriteGeneralHeader(BigEndianWriter& w, uint32_t record_length, uint8_t compression) {
  w.Bytes({'F', 'I', 'R', 0, '0', '1', '0', 0});
  w.U16(0);  // the record length field is six bytes wide
  w.U32(record_length);
  w.U16(kCaptureDeviceId);
  w.U16(kAcquisitionLevel);
  w.U8(1);  // fingers
  w.U8(kScaleUnitsPixelsPerInch);
  for (int i = 0; i < 4; ++i) w.U16(kResolutionPpi);
  w.U8(kPixelDepth);
  w.U8(compression);
  w.U16(0);
}

void WriteFingerHeader(BigEndianWriter& w, uint32_t block_length, int width, int height) {
  w.U32(block_length);
  w.U8(0);  // finger position unknown
  w.U8(1);  // views
  w.U8(1);  // view number
  w.U8(kFingerQuality);
  w.U8(0);  // impression: live-scan plain
  w.U16(static_cast<uint16_t>(width));
  w.U16(static_cast<uint16_t>(height));
  w.U8(0);
}

// Counts the pixels above 180 among the block's 64: 6 to 58 of them make it busy, fewer or more
// make it uniform. The block must lie wholly inside the image, as nothing is bounds-checked here.
bool BlockIsUniform(std::span<const uint8_t> pixels, int width, int block_x, int block_y) {
  int bright = 0;
  for (int y = 0; y < kBlockSide; ++y) {
    const size_t row = static_cast<size_t>(block_y * kBlockSide + y) * static_cast<size_t>(width);
    for (int x = 0; x < kBlockSide; ++x) {
      if (pixels[row + static_cast<size_t>(block_x * kBlockSide + x)] > kBrightLevel) ++bright;
    }
  }
  return bright < kFewestBrightInBusyBlock || bright > kMostBrightInBusyBlock;
}

// Dividing the buffer size by the width avoids multiplying the sides, and the width > 0 test has
// to come first to keep zero out of the divisor. 10 pixels at width 3 hold 3 full rows, so height
// 4 is refused.
bool ImageFits(std::span<const uint8_t> pixels, int width, int height) {
  return width > 0 && height > 0 && width <= kFingerImageMaxSide && height <= kFingerImageMaxSide &&
         pixels.size() / static_cast<size_t>(width) >= static_cast<size_t>(height);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::vector<uint8_t> FormatFingerImageRecord(std::span<const uint8_t> data, int width, int height,
                                             FingerImageCompression compression) {
  std::vector<uint8_t> record;
  // Summed in 64 bits so that a total too large for the 32-bit length field is noticed below
  // rather than wrapped. A refusal is reported as an empty vector.
  const uint64_t total = kFingerImageRecordHeaderSize + uint64_t{data.size()};
  if (width <= 0 || height <= 0 || width > kFingerImageMaxSide || height > kFingerImageMaxSide ||
      total > std::numeric_limits<uint32_t>::max()) {
    return record;
  }
  record.reserve(static_cast<size_t>(total));
  BigEndianWriter writer(record);
  WriteGeneralHeader(writer, static_cast<uint32_t>(total), static_cast<uint8_t>(compression));
  // This length includes the finger header itself: 100 data bytes give 114.
  WriteFingerHeader(writer, static_cast<uint32_t>(kFingerHeaderSize + data.size()), width, height);
  record.insert(record.end(), data.begin(), data.end());
  return record;
}

// A ratio of exactly 0 selects raw pixels even when WSQ is asked for.
bool RecordUsesWsq(int compression, float ratio) {
  return compression == static_cast<int>(FingerImageCompression::kWsq) && ratio != 0.0f;
}

// The rate is 12 times the share of busy blocks, held between half the limit and the limit, where
// the limit is the ratio capped at 7.5. With 30 of 100 blocks busy it starts at 3.6: ratio 5 keeps
// it (range 2.5 to 5), ratio 10 raises it to 3.75.
float WsqBitRate(std::span<const uint8_t> pixels, int width, int height, float ratio) {
  const float limit = std::min(ratio, kMaxRatio);
  // Only whole blocks count: a width of 100 gives 12, leaving the last 4 columns out.
  const int blocks_across = std::max(width, 0) / kBlockSide;
  const int blocks_down = std::max(height, 0) / kBlockSide;
  const int blocks = blocks_across * blocks_down;
  float rate = 0.0f;
  // An image without a whole block, or with too few pixels, keeps rate 0 and so ends at half the
  // limit when the ratio is positive. A non-zero block count also means the width is not 0.
  if (blocks > 0 && pixels.size() / static_cast<size_t>(width) >= static_cast<size_t>(height)) {
    int uniform = 0;
    for (int by = 0; by < blocks_down; ++by) {
      for (int bx = 0; bx < blocks_across; ++bx) uniform += BlockIsUniform(pixels, width, bx, by);
    }
    rate = kBusyImageBitRate * static_cast<float>(blocks - uniform) / static_cast<float>(blocks);
  }
  if (rate < 0.5f * limit) rate = 0.5f * limit;
  if (rate > limit) rate = limit;
  return rate;
}

std::optional<std::vector<uint8_t>> MakeFingerImageRecord(std::span<const uint8_t> pixels,
                                                          int width, int height, int compression,
                                                          float ratio) {
  if (!ImageFits(pixels, width, height)) return std::nullopt;
  const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Bytes beyond width x height are dropped, so they reach neither the record nor the encoder.
  pixels = pixels.first(pixel_count);
  if (!RecordUsesWsq(compression, ratio)) {
    return FormatFingerImageRecord(pixels, width, height, FingerImageCompression::kUncompressed);
  }
  const auto wsq =
      EncodeWsqRecordData(pixels, width, height, WsqBitRate(pixels, width, height, ratio));
  if (!wsq) return std::nullopt;
  auto record = FormatFingerImageRecord(*wsq, width, height, FingerImageCompression::kWsq);
  if (record.empty()) return std::nullopt;
  return record;
}

// The caller's pixels must really span width x height bytes, which cannot be checked through a
// bare pointer. Both outputs are written only on success; a buffer that is too small gives 0
// without reporting the size needed.
int BuildFingerImageRecord(const unsigned char* pixels, int width, int height, int compression,
                           unsigned char* out, int capacity, int* size, float ratio) {
  if (pixels == nullptr || out == nullptr || size == nullptr || capacity < 0) return 0;
  // Checked before the sides are multiplied, since a negative side would become a huge pixel
  // count.
  if (width <= 0 || height <= 0 || width > kFingerImageMaxSide || height > kFingerImageMaxSide) {
    return 0;
  }
  const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
  const auto record =
      MakeFingerImageRecord({pixels, pixel_count}, width, height, compression, ratio);
  if (!record || record->size() > static_cast<size_t>(capacity)) return 0;
  std::copy(record->begin(), record->end(), out);
  *size = static_cast<int>(record->size());
  return 1;
}

int SaveFingerImageRecord(const unsigned char* pixels, int width, int height, int compression,
                          const char* path, float ratio) {
  if (pixels == nullptr || path == nullptr) return 0;
  if (width <= 0 || height <= 0 || width > kFingerImageMaxSide || height > kFingerImageMaxSide) {
    return 0;
  }
  const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The record is finished before the file is opened, so a refused image leaves an existing file
  // at the path untouched.
  const auto record =
      MakeFingerImageRecord({pixels, pixel_count}, width, height, compression, ratio);
  if (!record) return 0;
  bool written = false;
  {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
    if (!file) return 0;
    // Flushing brings buffered write errors out while they can still affect the result; the closer
    // ignores what fclose returns.
    written = std::fwrite(record->data(), 1, record->size(), file.get()) == record->size() &&
              std::fflush(file.get()) == 0;
  }
  // Runs after the inner scope has closed the file, as some platforms refuse to delete an open
  // one. A failed write thus leaves no partial record, though earlier contents were already lost
  // when "wb" truncated the file.
  if (!written) std::remove(path);
  return written ? 1 : 0;
}

}  // namespace scanner_api
