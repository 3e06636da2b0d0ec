#include "transport/ezusb/first_gen_capture.h"

#include <vector>

#include "transport/ezusb/first_gen_stream.h"

namespace transport::ezusb {
namespace {

// Reads the probe and the frame into `work`; false as soon as one read fails
// or comes short, so no stale buffer byte is ever decoded as a line.
bool ReadFrame(DeviceHandle handle, std::span<uint8_t> work) {
  const std::span<uint8_t> probe = work.first(kProbeReadBytes);
  if (!EzusbReadData(handle, probe)) return false;
  const int first_line = FindFirstLine(probe);
  if (first_line > 0) EzusbSetReadOffset(handle, ReadOffsetForFirstLine(first_line));
  for (int chunk = 0; chunk < kFrameReads; ++chunk) {
    if (!EzusbReadData(handle, work.subspan(chunk * kFrameReadBytes, kFrameReadBytes))) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t ReadOffsetForFirstLine(int first_line) {
  const int bytes = (kAlignedFirstLine - first_line) * static_cast<int>(kLineStreamBytes);
  // Truncation toward zero to a multiple of 64, negative values included.
  return static_cast<uint32_t>(bytes / 64 * 64);
}

int EzusbCaptureImage(DeviceHandle handle, std::span<uint8_t> image) {
  if (image.size() < kFirstGenImageSize) return 0;
  std::vector<uint8_t> work(kCaptureBufferBytes);
  if (!EzusbSetCapture(handle, 1)) {
    // A refused start (0xF1, 1) may still have switched the capture on before the answer was
    // lost: switch it off as after every capture, so the device does not keep streaming lines
    // into its buffer and the next capture starts from a stopped device.
    (void)EzusbSetCapture(handle, 0);
    return 0;
  }
  const bool read = ReadFrame(handle, work);
  (void)EzusbSetCapture(handle, 0);
  if (!read) return 0;
  return DecodeNibbleFrame(std::span<uint8_t>(work).first(kDecodedStreamBytes), image);
}

}  // namespace transport::ezusb
