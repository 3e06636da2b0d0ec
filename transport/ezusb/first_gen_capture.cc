#include "transport/ezusb/first_gen_capture.h"

#include <vector>

#include "transport/ezusb/first_gen_stream.h"

namespace transport::ezusb {
namespace {

bool StopAsked(const CaptureStop& stop) { return stop && stop(); }

// Reads the probe and the frame into `work`; false as soon as one read fails
// or comes short, so no stale buffer byte is ever decoded as a line, or when
// `stop` asks between two requests. `answered` tells whether the device
// answered the last request sent.
bool ReadFrame(DeviceHandle handle, std::span<uint8_t> work, const CaptureStop& stop,
               bool* answered) {
  const std::span<uint8_t> probe = work.first(kProbeReadBytes);
  *answered = EzusbReadData(handle, probe);
  if (!*answered || StopAsked(stop)) return false;
  const int first_line = FindFirstLine(probe);
  if (first_line > 0) {
    // The frame is read whether or not the offset was taken.
    *answered = EzusbSetReadOffset(handle, ReadOffsetForFirstLine(first_line));
    if (StopAsked(stop)) return false;
  }
  for (int chunk = 0; chunk < kFrameReads; ++chunk) {
    // A frame read in full is decoded even when the stop came with its last chunk.
    if (chunk > 0 && StopAsked(stop)) return false;
    *answered = EzusbReadData(handle, work.subspan(chunk * kFrameReadBytes, kFrameReadBytes));
    if (!*answered) return false;
  }
  return true;
}

}  // namespace

uint32_t ReadOffsetForFirstLine(int first_line) {
  const int bytes = (kAlignedFirstLine - first_line) * static_cast<int>(kLineStreamBytes);
  // Truncation toward zero to a multiple of 64, negative values included.
  return static_cast<uint32_t>(bytes / 64 * 64);
}

int EzusbCaptureImage(DeviceHandle handle, std::span<uint8_t> image, const CaptureStop& stop) {
  if (image.size() < kFirstGenImageSize) return 0;
  std::vector<uint8_t> work(kCaptureBufferBytes);
  // A refused start (0xF1, 1) may still have switched the capture on before the answer was
  // lost: it is switched off as after every capture, so the device does not keep streaming
  // lines into its buffer and the next capture starts from a stopped device.
  bool answered = EzusbSetCapture(handle, 1);
  const bool read = answered && !StopAsked(stop) && ReadFrame(handle, work, stop, &answered);
  // Unless the capture is to end and the device let the last request go unanswered: the off
  // request would most likely wait out its whole timeout too.
  if (answered || !StopAsked(stop)) (void)EzusbSetCapture(handle, 0);
  if (!read) return 0;
  return DecodeNibbleFrame(std::span<uint8_t>(work).first(kDecodedStreamBytes), image);
}

}  // namespace transport::ezusb
