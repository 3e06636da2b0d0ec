#include "sensor/type32/velmora_net_sensor.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/debug_output.h"
#include "sensor/type32/bmp_capture_buffer.h"

namespace sensor::type32 {
namespace {

using transport::hid::kImageHeight;
using transport::hid::kImageWidth;
constexpr int kImageBytes = kImageWidth * kImageHeight;
constexpr uint8_t kPreviewCaptured = transport::hid::kStatusPreviewCaptured;
constexpr uint8_t kNoReply = transport::hid::kStatusNoReply;
// Capture-ready query: payload byte 0 is 1 while a finger lies on the sensor.
constexpr int kReadyQuery = 65;
// The pause before a capture asks again after the device sent its last image once more.
constexpr uint32_t kRepeatedImagePauseMs = 50;
// How often an abort waiting for a single capture's end looks whether a
// capture began after its stop went out.
constexpr uint32_t kAbortLookMs = 10;

// One counter for every network scanner of the process: automatic captures
// of all of them are spaced by it.
std::atomic<int> g_hold_off{0};

platform::Clock& ClockOf(const NetSensorOptions& o) {
  return o.clock != nullptr ? *o.clock : platform::SystemClock();
}

}  // namespace

int MapDeviceStatus(int status) {
  switch (status & 0xFF) {
    case 0:
      return 0;
    case 143:
      return kUsbTransferTimeout;
    case 145:
      return kDeviceNotResponding;
    case 192:
      return kNotMatched;
    case 216:
      return kCaptureTimeout;
    default:
      return -1;
  }
}

int CVelmoraNetSensor::HoldOffCounter() { return g_hold_off.load(); }
void CVelmoraNetSensor::ResetHoldOff() { g_hold_off = 0; }

CVelmoraNetSensor::CVelmoraNetSensor(int index, NetSensorOptions options)
    : CFingerprintSensor(ClockOf(options)),
      link_(options.host, ClockOf(options)),
      stream_client_(nullptr, ClockOf(options)),
      preview_client_(nullptr, ClockOf(options)) {
  stream_client_.SetPort(options.http_port);
  preview_client_.SetPort(options.http_port);
  // The link records the outcome in its device index, read just below.
  (void)link_.OpenSensor(index);
  device_index_ = link_.device_index();
  device_path_ = link_.device_path();
  if (device_index_ == -1) return;
  std::string address;
  if (link_.ReadIpAddress(&address) == 0) {
    stream_client_.SetServer(address.c_str());
    preview_client_.SetServer(address.c_str());
    has_address_ = true;
    http_available_ = true;
  }
}

CVelmoraNetSensor::~CVelmoraNetSensor() {
  // A capture still waiting on the link uses this object until it returns.
  if (CaptureRunning()) AbortCapture();
}

int CVelmoraNetSensor::CaptureImage(uint8_t** image, int* width, int* height) {
  if (image == nullptr || width == nullptr || height == nullptr) return 0;
  BeginCapture();
  ++captures_begun_;
  const int captured = CaptureSnapshot(image, width, height, SnapshotHandOut::kByTheCapture);
  // Last: an abort waiting for this lets the owner destroy the object.
  EndCapture();
  return captured;
}

int CVelmoraNetSensor::CaptureSnapshot(uint8_t** image, int* width, int* height,
                                       SnapshotHandOut hand_out) {
  // The capture's time runs from its start: every exchange below waits its
  // own reply time, and a device that never answers would otherwise keep the
  // caller for all of them together. 0 leaves the wait to the device's own
  // timeout.
  const int32_t timeout = capture_timeout_ms_.load();
  // Every request of the capture is handed to the link under this one
  // bound: none goes out once the time is up or after an abort's stop.
  const transport::hid::CaptureBound bound(
      timeout > 0 ? clock_.NowMs() + static_cast<platform::Millis>(timeout) : 0,
      [this] { return stop_event_.IsSet(); });
  // The timeout only bounds the link's own waits; the exchange below reports.
  (void)link_.SetTimeout(timeout, &bound);
  // A stop that came before the trigger goes out would find no capture to
  // end on the device.
  if (stop_event_.IsSet()) return 0;
  // Over HTTP the device's image path reads on by itself, ahead of the host: when it hangs right
  // after a print was taken, the snapshot it keeps is the frame read after that print (the same
  // finger, new noise), bytes this process never handed out. So a snapshot counts only when the
  // image path's readout has changed: the capture's snapshots are one run of readouts, and each
  // is judged against the one before it. The first has none before it and is never handed out;
  // a live sensor's noise makes the next one new, and a hung path answers the same bytes again.
  // No preview stream is asked: one that is slow, silent or refused neither holds the capture nor
  // switches its guard off. Over HID the device captures at the command, and the memory of
  // hand-outs below is the guard, unless HID took over from a refused HTTP stream.
  const bool guarded = ReadoutsGuarded();
  ReadoutWatch readouts;
  for (;;) {
    const int captured = Capture(kSnapshotPath, bound, image, width, height);
    if (captured != 1) return captured;
    const ReadoutWatch::Compared compared =
        guarded ? readouts.Read(frame_) : ReadoutWatch::kChanged;
    // Neither a first readout nor a repeated one was handed out, so neither is remembered.
    const bool is_new = compared == ReadoutWatch::kChanged &&
                        (hand_out == SnapshotHandOut::kByTheCapture ? TakeAsNewCapture(frame_)
                                                                    : !WasHandedOut(frame_));
    if (is_new) return captured;
    // The first readout of the run is asked again at once. The image path's readout again, or
    // the scanner's last capture again, byte for byte, is a frozen sensor's image, no new
    // capture: the device is asked again after a pause, until the capture's time is up or it is
    // stopped.
    if (image != nullptr) *image = nullptr;
    if (CaptureOver(bound)) return 0;
    if (compared != ReadoutWatch::kFirst && stop_event_.Wait(kRepeatedImagePauseMs)) return 0;
  }
}

int CVelmoraNetSensor::Capture(const char* path, const transport::hid::CaptureBound& bound,
                               uint8_t** image, int* width, int* height) {
  // Once the time is up nothing more goes out: the capture ends within its
  // timeout and the one exchange under way then.
  if (bound.deadline != 0 && clock_.NowMs() >= bound.deadline) return 0;
  const int triggered = link_.TriggerCapture(0, bound);
  if ((triggered & 0xFF) == kNoReply && link_.trigger_sent() && !bound.Stopped()) {
    // No answer in time: the device must not capture for a caller that left. The stop is handed
    // over, not awaited (as an abort's is): the capture has failed already, and a device that
    // takes its time with the stop would hold the caller for a second exchange. A trigger that
    // never went out left nothing to stop; a stopped capture's stop went out already.
    (void)link_.HandOverPreviewStop();
  }
  if (triggered != 0) return 0;
  // A device that took its time answering may have used up the capture's
  // time or outlasted an abort: the fetch would hold the caller for further
  // exchanges, for an image no one waits for any more.
  if (CaptureOver(bound)) return 0;
  if (http_available_.load()) return CaptureOverHttp(path, bound, image, width, height);
  return CaptureOverHid(bound, image, width, height);
}

bool CVelmoraNetSensor::ReadoutsGuarded() const { return has_address_; }

transport::http::CImageStreamClient::GiveUp CVelmoraNetSensor::GiveUpAt(
    const transport::hid::CaptureBound& bound) const {
  return [this, &bound] { return CaptureOver(bound); };
}

bool CVelmoraNetSensor::CaptureOver(const transport::hid::CaptureBound& bound) const {
  return bound.Over(clock_.NowMs());
}

int CVelmoraNetSensor::CaptureOverHttp(const char* path, const transport::hid::CaptureBound& bound,
                                       uint8_t** image, int* width, int* height) {
  if (stream_client_.DownloadImage(path, receive_buffer_, GiveUpAt(bound)) != 200) return 0;
  const int decoded = DecodeReceived(image, width, height);
  if (decoded == 1) platform::DebugPrintf("", "BmpToCaptureBuffer OK\n");
  return decoded;
}

int CVelmoraNetSensor::CaptureOverHid(const transport::hid::CaptureBound& bound, uint8_t** image,
                                      int* width, int* height) {
  // The block read below fails on a device that did not take the command.
  (void)link_.SendCommand221(0, &bound);
  if (CaptureOver(bound)) return 0;
  uint8_t* block = nullptr;
  int bytes = 0;
  // The block's packets stop at the capture's time and at an abort's stop:
  // a device that sends them late would otherwise hold the capture for
  // minutes. A block cut short is no image.
  if (link_.GetCapturedImage(&block, nullptr, nullptr, &bytes, nullptr, 0, 0, bound) != 0) {
    return 0;
  }
  return TakeLinkImage(block, bytes, image, width, height);
}

int CVelmoraNetSensor::TakeLinkImage(const uint8_t* block, int bytes, uint8_t** out, int* width,
                                     int* height) {
  // A short block would leave the tail of the frame from an older image.
  if (block == nullptr || bytes < kImageBytes) return 0;
  frame_.resize(kImageBytes);
  std::memcpy(frame_.data(), block, kImageBytes);
  return HandOutFrame(out, width, height);
}

int CVelmoraNetSensor::HandOutFrame(uint8_t** out, int* width, int* height) {
  if (out != nullptr) *out = frame_.data();
  if (width != nullptr) *width = kImageWidth;
  if (height != nullptr) *height = kImageHeight;
  return 1;
}

int CVelmoraNetSensor::DecodeReceived(uint8_t** image, int* width, int* height) {
  std::lock_guard lock(receive_buffer_.mutex());
  const size_t length =
      static_cast<size_t>(std::clamp(receive_buffer_.value(), 0, receive_buffer_.capacity()));
  int w = 0, h = 0;
  if (BmpToCaptureBuffer(receive_buffer_.data(), length, &w, &h, &frame_) != 1) return 0;
  if (image != nullptr) *image = frame_.data();
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 1;
}

void CVelmoraNetSensor::AbortCapture() {
  uint64_t told = captures_begun_.load();
  // The stop goes out once the exchange under way has given way. The abort
  // waits for the capture, not for the stop's answer: a device that takes
  // its time with every request would hold it for a second exchange after
  // the one under way. A trigger the device took is answered by the stop.
  TellStop();
  // A single capture ends soon after the stop, none of its requests going
  // out after it; the owner may destroy the object once this returns, so
  // wait for it. A capture that began while the stop went out cleared the
  // stop as it began: it is told again, so the wait is never for a capture
  // that did not hear it.
  for (;;) {
    const uint64_t begun = captures_begun_.load();
    if (begun != told) {
      told = begun;
      TellStop();
      continue;
    }
    if (done_event_.Wait(kAbortLookMs)) return;
  }
}

void CVelmoraNetSensor::TellStop() {
  stop_event_.Set();
  stop_requested_ = true;
  (void)link_.HandOverPreviewStop();
}

int CVelmoraNetSensor::StartStreaming() {
  // The stream's time runs from its start, opening included, and an abort meanwhile stops it:
  // a device that takes the connection and never answers holds it no longer than that.
  stop_event_.Reset();
  capture_start_ms_ = TickMs();
  const int32_t timeout = capture_timeout_ms_.load();
  stream_bound_ = transport::hid::CaptureBound(
      timeout > 0 ? clock_.NowMs() + static_cast<platform::Millis>(timeout) : 0,
      [this] { return stop_event_.IsSet(); });
  if (link_.StartPreview() != 0) return 0;
  if (http_available_.load()) {
    const transport::http::CImageStreamClient::GiveUp give_up = GiveUpAt(stream_bound_);
    if (stream_client_.OpenStream(kPreviewStreamPath, give_up) != 1) {
      // The retry below opens a fresh stream whatever the close answered.
      (void)stream_client_.CloseStream();
      if (stream_client_.OpenStream(kPreviewStreamPath, give_up) != 1) {
        // A stream that ran out of time or was stopped while it opened is no stream; only one
        // the device refused twice goes on over HID.
        if (CaptureOver(stream_bound_)) return 0;
        http_available_ = false;
      }
    }
  }
  stop_requested_ = false;
  next_frame_ms_ = clock_.NowMs();
  // A new stream's first frame has no readout before it in the stream: whatever this object
  // read before (a capture, an earlier stream) may be the frame a hung image path read just
  // after it, and the frozen frame differs from that.
  stream_readouts_.Restart();
  return 1;
}

int CVelmoraNetSensor::StopStreaming(int) {
  stop_event_.Set();
  stop_requested_ = true;
  const int status = link_.StopPreview() & 0xFF;
  return (status == 0 || status == kPreviewCaptured) ? 1 : 0;
}

void CVelmoraNetSensor::ReleaseStreamBuffers() { std::vector<uint8_t>().swap(frame_); }

void CVelmoraNetSensor::PaceFrames() {
  // The device answers previews as fast as they are asked for; callers get
  // frames at the rate of the other models, not a flood.
  const platform::Millis now = clock_.NowMs();
  const platform::Millis due = next_frame_ms_;
  if (now < due) clock_.SleepMs(static_cast<uint32_t>(due - now));
  next_frame_ms_ = std::max(now, due) + kFrameIntervalMs;
}

bool CVelmoraNetSensor::ReadoutChanged() {
  return stream_readouts_.Read(frame_) == ReadoutWatch::kChanged;
}

void CVelmoraNetSensor::JudgeStreamedFrame(int* finger) {
  // The device's detector feels a finger, but a hung image path keeps sending the frame it read
  // last whatever lies on the sensor now: a frame shows a live finger only once the readout has
  // changed within this stream. That frozen frame need not be one the process handed out: the
  // device reads ahead of the host, so it may be the frame read just after the print taken (the
  // same finger, new noise), and it is the first frame of the next stream, on this object or a
  // new one. So the first frame of a stream is never flagged; a live sensor's noise makes the
  // next readout new, one frame interval later. (A print handed out before, byte for byte, is
  // withheld where every stream passes: the base's StreamFrameToHandOut.)
  if (ReadoutChanged()) *finger = FingerReady();
}

int CVelmoraNetSensor::FingerReady() {
  uint8_t reply[transport::hid::kHidReportSize] = {};
  if (link_.SendCommand(kReadyQuery, reply, sizeof(reply), nullptr) != 0) return 0;
  return reply[transport::hid::kReplyPayload - 1] == 1 ? 1 : 0;
}

int CVelmoraNetSensor::GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on,
                                    int*, int* stop, uint8_t*) {
  const bool stopped_before = stop_requested_.exchange(false);
  // A stop ends the stream; one that is gone already has nothing left to close.
  if (stopped_before && http_available_.load()) (void)stream_client_.CloseStream();
  if (finger_on != nullptr) *finger_on = 0;
  PaceFrames();
  int result = 0;
  int finger = 0;
  if (http_available_.load()) {
    if (stream_client_.ReadFrame(receive_buffer_, true, GiveUpAt(stream_bound_)) == 200) {
      result = DecodeReceived(image, width, height);
      if (result == 1) JudgeStreamedFrame(&finger);
    } else {
      clock_.SleepMs(30);
    }
  } else {
    int captured = 0;
    result = NextFrameOverHid(image, width, height, &finger, &captured);
    if (captured != 0 && stop != nullptr) *stop = 1;
  }
  if (result == 1 && finger_on != nullptr) *finger_on = finger;
  // A stop asked for before or during this frame ends the stream on either
  // path, so an abort never waits for the capture timeout.
  if ((stopped_before || stop_requested_.load() || stop_event_.IsSet()) && stop != nullptr) {
    *stop = 1;
  }
  // So does a scanner that has left: no frame comes from it again, and a
  // stream without a timeout would otherwise never end.
  if (result != 1 && !link_.DeviceStillPresent() && stop != nullptr) *stop = 1;
  const int32_t timeout = capture_timeout_ms_.load();
  if (timeout != 0 && TickMs() - capture_start_ms_.load() > static_cast<uint32_t>(timeout) &&
      stop != nullptr) {
    *stop = 1;
  }
  return result;
}

int CVelmoraNetSensor::NextFrameOverHid(uint8_t** image, int* width, int* height, int* finger,
                                        int* stop) {
  uint8_t* block = nullptr;
  int bytes = 0;
  const int status = link_.GetPreviewImage(&block, nullptr, nullptr, &bytes, 0, 0) & 0xFF;
  // A preview comes only while the sensor is empty: with a finger on it
  // the device captures and says so.
  if (status == 0) {
    const int got = TakeLinkImage(block, bytes, image, width, height);
    if (got == 1 && ReadoutsGuarded()) (void)stream_readouts_.Read(frame_);
    return got;
  }
  if (status != kPreviewCaptured) return 0;
  if (link_.GetCapturedImage(&block, nullptr, nullptr, &bytes, nullptr, 0, 0) != 0 ||
      TakeLinkImage(block, bytes, nullptr, nullptr, nullptr) != 1) {
    *stop = 1;
    return 0;
  }
  // A capture of the stream is a capture: a print handed out before, byte
  // for byte, is a frozen sensor's image under whatever finger its detector
  // feels now. No frame, and the stream looks on (to its timeout or a stop)
  // with the device previewing again, so that it captures anew. The scanner
  // API hands the new one out as the stream's last frame
  // (StreamFrameToHandOut remembers it then).
  // Over HID after a refused HTTP stream the device's image path may have hung ahead of the
  // host, as over HTTP: its capture is a finger only once the readout changed in this stream.
  const bool repeated_readout =
      ReadoutsGuarded() && stream_readouts_.Read(frame_) != ReadoutWatch::kChanged;
  if (repeated_readout || WasHandedOut(frame_)) {
    (void)link_.StartPreview();
    return 0;
  }
  // The device has captured the finger: that image is the stream's last
  // frame, the finger on it.
  *stop = 1;
  *finger = 1;
  return HandOutFrame(image, width, height);
}

int CVelmoraNetSensor::StartPreview() {
  if (!http_available_.load()) return 0;
  if (link_.StartPreview() != 0) return 0;
  // The two streams open within the capture timeout: a device that never answers does not hold
  // the caller for the connect timeout. A stream whose time ran out was not refused.
  const int32_t timeout = capture_timeout_ms_.load();
  const transport::hid::CaptureBound bound(
      timeout > 0 ? clock_.NowMs() + static_cast<platform::Millis>(timeout) : 0);
  const transport::http::CImageStreamClient::GiveUp give_up = GiveUpAt(bound);
  bool opened = preview_client_.OpenStream(kRawPreviewPath, give_up) == 1;
  opened = stream_client_.OpenStream(kCompPreviewPath, give_up) == 1 && opened;
  if (!opened && !CaptureOver(bound)) http_available_ = false;
  return opened && http_available_.load() ? 1 : 0;
}

int CVelmoraNetSensor::StartAutoCapture() {
  stop_event_.Reset();
  return 1;
}

int CVelmoraNetSensor::PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on,
                                       int* stop) {
  int finger = 0;
  uint8_t reply[transport::hid::kHidReportSize] = {};
  const int status = link_.SendCommand(65, reply, sizeof(reply), nullptr);
  if (status != 0) {
    clock_.SleepMs(100);
    ++g_hold_off;
  } else if (reply[transport::hid::kReplyPayload - 1] == 1 && g_hold_off.load() >= 0) {
    // Not CaptureImage: its start would clear a stop the automatic capture
    // was asked for meanwhile.
    if (image != nullptr && width != nullptr && height != nullptr &&
        CaptureSnapshot(image, width, height, SnapshotHandOut::kByTheCaller) == 1) {
      finger = 1;
    }
    g_hold_off = -kHoldOffAnswers;
  } else {
    ++g_hold_off;
  }
  if (stop_event_.IsSet()) {
    g_hold_off = 0;
    if (stop != nullptr) *stop = 1;
  }
  if (finger_on != nullptr) *finger_on = finger;
  return finger;
}

int CVelmoraNetSensor::StopAutoCapture() { return 1; }

int CVelmoraNetSensor::ReadDeviceInfo(uint8_t*, int) { return -1; }

int CVelmoraNetSensor::ReadSerial(char* buffer, int length) {
  std::string a, b;
  const int status = link_.ReadDeviceInfo(&a, &b, nullptr, nullptr, nullptr, nullptr);
  if (buffer != nullptr && length > 0) {
    const std::string serial = status == 0 ? (a + b).substr(0, 32) : std::string();
    const size_t n = std::min(serial.size(), static_cast<size_t>(length - 1));
    std::memcpy(buffer, serial.data(), n);
    buffer[n] = '\0';
  }
  return MapDeviceStatus(status);
}

int CVelmoraNetSensor::SetTimeout(int timeout_ms) {
  capture_timeout_ms_ = std::max(timeout_ms, 0);
  return MapDeviceStatus(link_.SetTimeout(capture_timeout_ms_.load()));
}

int CVelmoraNetSensor::IsAutoCaptureSupported() { return 1; }
const char* CVelmoraNetSensor::GetDevicePath() { return device_path_.c_str(); }
int CVelmoraNetSensor::HasCommandChannel() { return 1; }

int CVelmoraNetSensor::SendDeviceCommand(int code, const uint8_t* data, int length, int* out) {
  // The command set writes replies into the caller's data for some codes;
  // the interface hands the data in as const, the caller owns it writable.
  return link_.SendCommand(code, const_cast<uint8_t*>(data), length, out);
}

int CVelmoraNetSensor::GetImageWidthOverride() { return link_.image_width(); }
int CVelmoraNetSensor::GetImageHeightOverride() { return link_.image_height(); }
int CVelmoraNetSensor::GetRawWidthOverride() { return link_.image_width(); }
int CVelmoraNetSensor::GetRawHeightOverride() { return link_.image_height(); }

int CVelmoraNetSensor::StoreTemplate(const char* name, const uint8_t* tmpl, int length) {
  if (tmpl == nullptr || length <= 0) return kNotSupported;
  // Only the store's status is the answer (the sending step's is not looked at).
  (void)link_.SendTemplate(tmpl, length, 2001, false);
  return MapDeviceStatus(link_.StoreTemplate(15, 0, name, 0, 0));
}

int CVelmoraNetSensor::VerifyTemplate(int, const uint8_t* tmpl, int length, int template_type) {
  // The timeout only bounds the link's own waits; the exchange below reports.
  (void)link_.SetTimeout(capture_timeout_ms_.load());
  const int sent = MapDeviceStatus(link_.SendTemplate(tmpl, length, template_type, false));
  if (sent != 0) return sent;
  int32_t result = 0;
  return MapDeviceStatus(link_.VerifyTemplate(&result));
}

int CVelmoraNetSensor::ExtractTemplate(int buffer_length, uint8_t* buffer, int* length,
                                       int* quality) {
  return MapDeviceStatus(link_.ExtractTemplate(buffer_length, buffer, length, quality, nullptr, 0));
}

int CVelmoraNetSensor::SetEncryptionKey(const char* key) {
  // The scanner API's key is 32 binary bytes, zero bytes included.
  return MapDeviceStatus(
      link_.SetEncryptionKey(reinterpret_cast<const uint8_t*>(key), key != nullptr ? 32 : 0));
}

int CVelmoraNetSensor::SetFakeFingerLevel(int level) {
  return MapDeviceStatus(link_.SetFakeFingerLevel(level));
}

int CVelmoraNetSensor::IsNetworkDevice() { return 1; }

}  // namespace sensor::type32
