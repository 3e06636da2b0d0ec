/*
 * Reads one frame from the device into an image and tags it with the exposure that lit it. The
 * frame index in tag A decides both the request used and whether sensor settings are sent first.
 * `last_advanced` belongs to the caller and must be kept between calls, because a frame without
 * settings takes its tag from the send before it.
 */
#include "diag/quillon/frame_pair_frame.h"

#include <array>
#include <cstring>

#include "diag/common/result_codes.h"
#include "diag/quillon/quillon_requests.h"
#include "transport/frame_pair/protocol.h"

namespace diag::quillon {
namespace {

constexpr int kRetryPauseMs = 10;
constexpr int kAnswerBytes = transport::frame_pair::kHeaderBytes;

// The sensor settings go out before the frame that uses them; tag B tells
// the processing which exposure lit the frame.
int SendSettings(const QuillonLink& link, const SharedExposureTable& exposure, int& last_advanced) {
  link.sleep(kRetryPauseMs);
  // One copy serves both the packet and the tags, so they agree even if the shared table changes
  // meanwhile.
  const ExposureTable table = exposure.Get();
  std::array<uint8_t, kSensorSettingsBytes> packet{};
  PackSensorSettings(table, packet);
  (void)link.send(kLogicalSensorSettings, packet.data(), static_cast<int>(packet.size()));
  // With normal-high 600 and advanced 160, frame 1 is tagged 600 and frame 2 then 160.
  last_advanced = table.advanced.exposure;
  return table.normal_high.exposure;
}

int RequestFrame(const QuillonLink& link, int request, int tries,
                 std::array<uint8_t, kAnswerBytes>& answer) {
  int result = kISErrNotSupported;
  while (tries-- > 0) {
    result = link.receive(request, answer.data(), kAnswerBytes);
    if (result == kISOk) break;
    // The pause also follows the last failed try.
    link.sleep(kRetryPauseMs);
  }
  return result;
}

int ReadPixels(const QuillonLink& link, const FrameGeometry& g, std::span<uint8_t> frame_buffer,
               uint8_t echo) {
  const int pixels = g.raw_width * g.raw_height;
  int result = link.bulk_read(frame_buffer.data(), pixels);
  if (result == kISOk && g.trailer_length != 0) {
    // The trailer lands right behind the pixels, so the buffer must hold both.
    result = link.bulk_read(frame_buffer.data() + pixels, g.trailer_length);
  }
  // The echo is sent only after the whole read succeeded.
  if (result == kISOk) result = link.send(kLogicalFrameDone, &echo, 1);
  return result;
}

void CopyRows(const FrameGeometry& g, std::span<const uint8_t> frame_buffer, CISImage& image) {
  for (int r = 0; r < g.image_height; ++r) {
    std::memcpy(image.Row(r), frame_buffer.data() + size_t(r) * g.image_width,
                static_cast<size_t>(g.image_width));
  }
}

}  // namespace

int FrameKindOf(int frame_index) { return frame_index % 4; }

int FrameRequestOf(FrameOrder order, int k) {
  // Comparing with 0 counts -1 as odd too, since -1 % 2 is -1.
  const bool odd = k % 2 != 0;
  const bool on_45 = order == FrameOrder::kOddFramesOn45 ? odd : !odd;
  return on_45 ? kLogicalFrameRequestA : kLogicalFrameRequestB;
}

int ReadFramePairFrame(const QuillonLink& link, const FrameGeometry& g, FrameOrder order,
                       const SharedExposureTable& exposure, int& last_advanced,
                       std::span<uint8_t> frame_buffer, CISImage& image, int tries) {
  if (const int r = StartFrameRead(g, frame_buffer, image); r != kISOk) return r;
  const int k = FrameKindOf(image.TagA());
  const int exposure_tag =
      SendsSettingsBefore(k) ? SendSettings(link, exposure, last_advanced) : last_advanced;
  // Set before the request, so a failed frame is tagged as well.
  image.SetTags(image.TagA(), exposure_tag);

  std::array<uint8_t, kAnswerBytes> answer{};
  if (const int r = RequestFrame(link, FrameRequestOf(order, k), tries, answer); r != kISOk) {
    return r;
  }
  const int result =
      ReadPixels(link, g, frame_buffer, transport::frame_pair::DecodeFrameHeader(answer).tag);
  CopyRows(g, frame_buffer, image);
  return result;
}

}  // namespace diag::quillon
