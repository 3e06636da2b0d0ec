#include "transport/ezusb/first_gen_capture.h"

#include <vector>

#include "transport/ezusb/first_gen_stream.h"

namespace transport::ezusb {
namespace {

// The requests of one capture, with what the device made of the last one:
// whether it answered, and whether it took its time about it.
class CaptureRequests {
 public:
  CaptureRequests(DeviceHandle handle, const CaptureStop& stop, platform::Clock& clock)
      : handle_(handle), stop_(stop), clock_(clock) {}

  bool StopAsked() const { return stop_ && stop_(); }
  bool answered() const { return answered_; }
  bool slow() const { return slow_; }
  DeviceHandle handle() const { return handle_; }

  // Sends one request (`send` gives whether the device answered it).
  template <typename Request>
  bool Send(Request send) {
    const platform::Millis start = clock_.NowMs();
    answered_ = send();
    slow_ = clock_.NowMs() - start >= kSlowAnswerMs;
    return answered_;
  }

  // Request 0xF6 for `buffer.size()` bytes, then their read. The stop is
  // asked between the two, but it holds the read back only from a device
  // that took kSlowAnswerMs or more over the request (the read would most
  // likely take as long): a device that answered at once has queued the
  // bytes, and they are taken rather than left for whatever reads the pipe
  // next.
  bool ReadData(std::span<uint8_t> buffer) {
    if (buffer.size() > 0xFFFF) return false;
    const VendorRequestRecord request = BuildVendorRequest(
        kRequestReadData, static_cast<uint16_t>(buffer.size()), 0, 0, kDirectionIn);
    // A refused request queues nothing: reading then would only wait for the
    // driver's timeout to fail the same way.
    if (!Send([&] { return EzusbVendorRequest(handle_, request); })) return false;
    if (StopAsked() && slow()) return false;
    return Send([&] { return EzusbBulkReadPipe0(handle_, buffer); });
  }

 private:
  const DeviceHandle handle_;
  const CaptureStop& stop_;
  platform::Clock& clock_;
  bool answered_ = true;
  bool slow_ = false;
};

// Reads the probe and the frame into `work`; false as soon as one read fails
// or comes short, so no stale buffer byte is ever decoded as a line, or when
// the stop asks between two requests.
bool ReadFrame(CaptureRequests& requests, std::span<uint8_t> work) {
  const std::span<uint8_t> probe = work.first(kProbeReadBytes);
  if (!requests.ReadData(probe) || requests.StopAsked()) return false;
  const int first_line = FindFirstLine(probe);
  if (first_line > 0) {
    // The frame is read whether or not the offset was taken.
    (void)requests.Send(
        [&] { return EzusbSetReadOffset(requests.handle(), ReadOffsetForFirstLine(first_line)); });
    if (requests.StopAsked()) return false;
  }
  for (int chunk = 0; chunk < kFrameReads; ++chunk) {
    // A frame read in full is decoded even when the stop came with its last chunk.
    if (chunk > 0 && requests.StopAsked()) return false;
    if (!requests.ReadData(work.subspan(chunk * kFrameReadBytes, kFrameReadBytes))) return false;
  }
  return true;
}

}  // namespace

uint32_t ReadOffsetForFirstLine(int first_line) {
  const int bytes = (kAlignedFirstLine - first_line) * static_cast<int>(kLineStreamBytes);
  // Truncation toward zero to a multiple of 64, negative values included.
  return static_cast<uint32_t>(bytes / 64 * 64);
}

int EzusbCaptureImage(DeviceHandle handle, std::span<uint8_t> image, const CaptureStop& stop,
                      platform::Clock& clock) {
  if (image.size() < kFirstGenImageSize) return 0;
  std::vector<uint8_t> work(kCaptureBufferBytes);
  CaptureRequests requests(handle, stop, clock);
  // A refused start (0xF1, 1) may still have switched the capture on before the answer was
  // lost: it is switched off as after every capture, so the device does not keep streaming
  // lines into its buffer and the next capture starts from a stopped device.
  const bool started = requests.Send([&] { return EzusbSetCapture(handle, 1); });
  const bool read = started && !requests.StopAsked() && ReadFrame(requests, work);
  // Unless the capture is to end and the device let the last request go unanswered, or answered
  // it only late: the off request would most likely wait as long, past the capture's end.
  if (!requests.StopAsked() || (requests.answered() && !requests.slow())) {
    (void)EzusbSetCapture(handle, 0);
  }
  if (!read) return 0;
  return DecodeNibbleFrame(std::span<uint8_t>(work).first(kDecodedStreamBytes), image);
}

}  // namespace transport::ezusb
