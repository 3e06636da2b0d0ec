/*
 * Reads one camera frame over the link and cuts the picture out of its raw rows. ReadTrailerFrame
 * runs the steps in a fixed order: sizes are checked and the buffer cleared, the frame is
 * requested and read, the window is copied, and the trailer is judged last. The caller's frame
 * buffer carries the data between the steps, so its size check must precede the reads and the
 * copy, which do no checking of their own.
 */
#include "diag/quillon/trailer_frame.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "diag/common/result_codes.h"
#include "diag/common/trace_log.h"
#include "diag/quillon/quillon_requests.h"

namespace diag::quillon {
namespace {

constexpr std::string_view kSensorTag = "HV7131";
constexpr uint8_t kFifoOverflowBit = 0x10;
constexpr uint8_t kSensorFailureBit = 0x01;
constexpr int kTrailerRetryPauseMs = 10;
// Trace category of transport errors.
constexpr int kUsbCategory = 1;

// Widened to 64 bits before multiplying, so the size checks cannot be fooled by an int overflow.
int64_t PixelBlock(const FrameGeometry& g) { return int64_t{g.raw_width} * g.raw_height; }

// The start-frame request, retried; its last result.
int RequestTrailerFrame(const QuillonLink& link, int tries) {
  // Stays the result when tries is zero or negative.
  int result = kISErrNotSupported;
  const uint8_t whole_frame = 0;
  while (tries-- > 0) {
    result = link.send(kLogicalStartFrame, &whole_frame, 1);
    if (result == kISOk) break;
    // The pause follows each failed try, the last one included.
    link.sleep(kTrailerRetryPauseMs);
  }
  return result;
}

int ReadFrameBytes(const QuillonLink& link, const FrameGeometry& g, FrameReads reads,
                   bool high_speed, std::span<uint8_t> frame_buffer) {
  const int pixels = static_cast<int>(PixelBlock(g));
  if (reads == FrameReads::kOne || high_speed) {
    return link.bulk_read(frame_buffer.data(), pixels + g.trailer_length);
  }
  // The trailer lands right behind the pixels, so the buffer looks the same after one read or two.
  if (const int r = link.bulk_read(frame_buffer.data(), pixels); r != kISOk) return r;
  return link.bulk_read(frame_buffer.data() + pixels, g.trailer_length);
}

void CopyWindow(const FrameGeometry& g, std::span<const uint8_t> frame_buffer, CISImage& image) {
  for (int r = 0; r < g.image_height; ++r) {
    // Source rows are raw_width apart, but only image_width bytes of each are taken; the rest is
    // padding.
    std::memcpy(image.Row(r), frame_buffer.data() + g.window_offset + size_t(r) * g.raw_width,
                static_cast<size_t>(g.image_width));
  }
}

}  // namespace

int StartFrameRead(const FrameGeometry& g, std::span<uint8_t> frame_buffer, CISImage& image) {
  // Comes before the checks, so the image has its new size even when the call is refused.
  image.Create(g.image_width, g.image_height);
  const int64_t image_pixels = int64_t{g.image_width} * g.image_height;
  if (image_pixels > PixelBlock(g) ||
      PixelBlock(g) + g.trailer_length > static_cast<int64_t>(frame_buffer.size())) {
    return kISErrFrameBufferTooSmall;
  }
  // After a short read the trailer area holds zeros and not an earlier frame's valid tag.
  std::fill(frame_buffer.begin(), frame_buffer.end(), uint8_t{0});
  return kISOk;
}

TrailerVerdict CheckTrailer(std::span<const uint8_t> trailer) {
  // More than 11 bytes are needed to reach the status byte, which also covers the tag at bytes 4
  // to 9.
  if (trailer.size() <= kTrailerStatusOffset) {
    return {kISErrTrailerTag, "ReadImage Checksum failed ()\r\n"};
  }
  const std::string tag(reinterpret_cast<const char*>(trailer.data()) + kTrailerTagOffset,
                        kTrailerTagLength);
  if (tag != kSensorTag) {
    // The tag goes into the trace as text; a zero byte would end it there.
    return {kISErrTrailerTag, "ReadImage Checksum failed (" + std::string(tag.c_str()) + ")\r\n"};
  }
  const uint8_t status = trailer[kTrailerStatusOffset];
  if (status & kFifoOverflowBit) return {kISErrImageFifoFull, "ReadImage FIFO full\r\n"};
  if (status & kSensorFailureBit) return {kISErrSensorFailure, "ReadImage Sensor filed\r\n"};
  return {};
}

int ReadTrailerFrame(const QuillonLink& link, const FrameGeometry& g, FrameReads reads,
                     bool high_speed, std::span<uint8_t> frame_buffer, CISImage& image, int tries,
                     const char* source) {
  if (const int r = StartFrameRead(g, frame_buffer, image); r != kISOk) return r;
  // The window must lie inside each raw row, or the copy would run into the
  // next row or past the pixel block.
  if (g.window_offset < 0 || g.window_offset + g.image_width > g.raw_width ||
      g.image_height > g.raw_height) {
    return kISErrFrameBufferTooSmall;
  }
  if (const int r = RequestTrailerFrame(link, tries); r != kISOk) return r;
  if (const int r = ReadFrameBytes(link, g, reads, high_speed, frame_buffer); r != kISOk) return r;
  CopyWindow(g, frame_buffer, image);
  // The subspan stays within the buffer because StartFrameRead has checked that pixels and trailer
  // fit.
  const TrailerVerdict verdict = CheckTrailer(frame_buffer.subspan(
      static_cast<size_t>(PixelBlock(g)), static_cast<size_t>(g.trailer_length)));
  if (verdict.result != kISOk) {
    TrackError(kUsbCategory, __LINE__, source, "%s", verdict.trace.c_str());
  }
  return verdict.result;
}

}  // namespace diag::quillon
