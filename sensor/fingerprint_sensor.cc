/*
 * Supplies the behaviour sensor models share and a default answer for what a model does not
 * override. A capture is framed by two events: BeginCapture clears both, the capture loop polls
 * CaptureShouldStop, and AbortCapture raises the stop event and waits for the done event. Images
 * can be copied into C row arrays that callers free themselves. Before a frame reaches the caller,
 * the hand-out methods check it against a process-wide record of earlier captures, keyed by model
 * name, device path and identity, and a repeat comes back as no frame.
 */
#include "sensor/fingerprint_sensor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sensor/last_captures.h"
#include "sensor/print_content.h"
#include "sensor/sensor_geometry.h"

namespace sensor {
namespace {

// Slept by AbortCapture after the capture has signalled its end, and not at all when no capture
// was running.
constexpr uint32_t kAbortSettleMs = 10;
// Largest image a model can hand out (a guard against corrupt sizes).
constexpr int kMaxImageSide = 8192;

// Memory from calloc and malloc must go back through free, so the default delete of unique_ptr
// would be wrong here.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Rows in the C layout callers release with two frees: height pointers into
// one zero-filled width x height block.
uint8_t** AllocateRows(const uint8_t* image, int width, int height) {
  // Bounding both sides first keeps the product below small: at most 8192 * 8192 = 67,108,864
  // bytes.
  if (image == nullptr || width <= 0 || height <= 0 || width > kMaxImageSide ||
      height > kMaxImageSide) {
    return nullptr;
  }
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  // Both blocks have owners until the end, so if one allocation fails the other is freed on the
  // early return.
  std::unique_ptr<uint8_t, FreeDeleter> block(static_cast<uint8_t*>(std::calloc(w * h, 1)));
  std::unique_ptr<uint8_t*, FreeDeleter> rows(
      static_cast<uint8_t**>(std::malloc(h * sizeof(uint8_t*))));
  if (!block || !rows) return nullptr;
  for (size_t y = 0; y < h; ++y) {
    // Row y starts y * w bytes into the block: for a 3 x 2 image, rows[0] is the block itself and
    // rows[1] is block + 3. FreeImageRows relies on rows[0] being the start of the block.
    rows.get()[y] = block.get() + y * w;
    std::memcpy(rows.get()[y], image + y * w, w);
  }
  // Ownership passes to the caller only now, when nothing can fail any more; the block stays
  // reachable through rows[0].
  block.release();
  return rows.release();
}

// Only a positive override wins. The default overrides return -1, and a 0 counts as unset too, so
// both fall back to the table.
int TableOrOverride(int override_value, int table_value) {
  return override_value > 0 ? override_value : table_value;
}

}  // namespace

// Takes rows as AllocateRows built them. The pixel block is found through rows[0], so it must be
// freed before the pointer array, and a caller must not have changed that entry.
void FreeImageRows(uint8_t** rows) {
  if (rows == nullptr) return;
  std::free(rows[0]);
  std::free(rows);
}

// Both events start out set, which means idle: an abort before the first capture returns at once,
// and CaptureShouldStop says true until BeginCapture has run.
CFingerprintSensor::CFingerprintSensor(platform::Clock& clock)
    : clock_(clock),
      stop_event_(platform::EventReset::kManual, true, clock),
      done_event_(platform::EventReset::kManual, true, clock) {}

CFingerprintSensor::~CFingerprintSensor() = default;

int CFingerprintSensor::CaptureImage(uint8_t**, int*, int*) { return 0; }

// Copies the image of CaptureImage into rows the caller owns and releases with FreeImageRows. A
// result other than 1 is passed on with *rows untouched; a failed copy gives 0 and a null *rows.
int CFingerprintSensor::CaptureImageRows(uint8_t*** rows, int* width, int* height) {
  if (rows == nullptr || width == nullptr || height == nullptr) return 0;
  uint8_t* image = nullptr;
  const int result = CaptureImage(&image, width, height);
  if (result != 1) return result;
  *rows = AllocateRows(image, *width, *height);
  return *rows != nullptr ? result : 0;
}

int CFingerprintSensor::CaptureWithFakeCheck(uint8_t*, int, int, int) { return -1; }

// Falls back to the plain check, passing the level as its last argument; the int output is not
// written.
int CFingerprintSensor::CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                                             int*) {
  return CaptureWithFakeCheck(buffer, width, height, level);
}

int CFingerprintSensor::CaptureWithExtraction(uint8_t**, int*, int*, int*) { return -1; }
int CFingerprintSensor::CaptureRawAndProcessed(uint8_t**, uint8_t*, uint8_t*, uint8_t*, int*,
                                               int*) {
  return -1;
}
int CFingerprintSensor::CaptureRawFrame(uint8_t*, int*, int*) { return 0; }
int CFingerprintSensor::MeasureFingerPresence(const uint8_t*, int*, double*) { return 0; }
int CFingerprintSensor::IsFingerOn() { return 0; }

// Blocks until the running capture has ended. The wait has no limit, so a model that called
// BeginCapture must set done_event_ on every way out, errors included, and a capture thread must
// not call this on itself.
void CFingerprintSensor::AbortCapture() {
  if (done_event_.IsSet()) return;  // no capture runs
  stop_event_.Set();
  (void)done_event_.Wait(platform::kInfinite);
  clock_.SleepMs(kAbortSettleMs);
}

int CFingerprintSensor::IsFakeDetectionAvailable() { return 0; }
int CFingerprintSensor::StartStreaming() { return 0; }
int CFingerprintSensor::StopStreaming(int) { return 0; }
void CFingerprintSensor::ReleaseStreamBuffers() {}
int CFingerprintSensor::GetNextFrame(uint8_t**, void*, int*, int*, int*, int*, int*, uint8_t*) {
  return 0;
}
int CFingerprintSensor::StartPreview() { return 0; }
int CFingerprintSensor::GetPreviewFrame(uint8_t**, int*, int*, int*, int*) { return 0; }
int CFingerprintSensor::StartAutoCapture() { return -1; }
int CFingerprintSensor::PollAutoCapture(uint8_t**, int*, int*, int*, int*) { return 0; }
int CFingerprintSensor::StopAutoCapture() { return 0; }
int CFingerprintSensor::StartC4() { return 0; }
int CFingerprintSensor::ReadCA(int*, int*) { return 0; }
int CFingerprintSensor::StopC4() { return 0; }

int CFingerprintSensor::GetBrightness() { return -1; }
int CFingerprintSensor::GetExposure() { return -1; }
int CFingerprintSensor::SetBrightness(int) { return -1; }
int CFingerprintSensor::SetExposure(int) { return -1; }
int CFingerprintSensor::GetSensitivity() { return -1; }
int CFingerprintSensor::SetSensitivity(int) { return -1; }

int CFingerprintSensor::ReadDeviceInfo(uint8_t*, int) { return kNotSupported; }
int CFingerprintSensor::ReadSerial(char*, int) { return kNotSupported; }
const char* CFingerprintSensor::GetModelName() { return "Unknown"; }
const char* CFingerprintSensor::GetModelCode() { return "NA"; }
int CFingerprintSensor::OpenDevice(int) { return -1; }
int CFingerprintSensor::ReadDeviceSettings() { return -1; }

// Zero or a negative value means no time limit. CaptureShouldStop reads the field at each check,
// so the value is not fixed when a capture begins.
int CFingerprintSensor::SetTimeout(int timeout_ms) {
  capture_timeout_ms_ = timeout_ms;
  return 0;
}

int CFingerprintSensor::GetTimeout() { return capture_timeout_ms_; }
// Mode 0 is the one size mode the base knows, in step with GetImageSizeMode.
int CFingerprintSensor::SetImageSizeMode(int mode) { return mode == 0 ? 0 : kNotSupported; }
int CFingerprintSensor::GetImageSizeMode() { return 0; }
int CFingerprintSensor::SetOption205(int) { return kNotSupported; }
int CFingerprintSensor::SetOption230(int) { return -1; }
int CFingerprintSensor::GetOption230() { return -1; }
int CFingerprintSensor::WriteIdBlock(const uint8_t*) { return kNotSupported; }
int CFingerprintSensor::WriteDeviceInfo(const uint8_t*, int) { return kNotSupported; }
int CFingerprintSensor::SetAutoModeCC(int) { return kNotSupported; }
int CFingerprintSensor::GetAutoModeCC(int*) { return kNotSupported; }
int CFingerprintSensor::SetModeCC(int) { return kNotSupported; }
int CFingerprintSensor::GetModeCC(int*) { return kNotSupported; }
int CFingerprintSensor::IsAutoCaptureSupported() { return 0; }
const char* CFingerprintSensor::GetDevicePath() { return ""; }
int CFingerprintSensor::LoadModelFile(const char*) { return 0; }
int CFingerprintSensor::GetModelFilePath(char*, int) { return 0; }
int CFingerprintSensor::SetModelEnabled(int) { return 0; }
int CFingerprintSensor::GetModelEnabled() { return -1; }
int64_t CFingerprintSensor::GetDeviceHandle() { return -1; }
bool CFingerprintSensor::DeviceOpened() const { return true; }
int CFingerprintSensor::HasCommandChannel() { return 0; }
int CFingerprintSensor::SendDeviceCommand(int, const uint8_t*, int, int*) { return -1; }
int CFingerprintSensor::WriteDeviceInfoRaw(const uint8_t*, int) { return kNotSupported; }
// The raw variants forward to the plain ones, so a model that overrides only ReadSerial or
// ReadDeviceInfo answers both calls.
int CFingerprintSensor::ReadSerialRaw(char* buffer, int length) {
  return ReadSerial(buffer, length);
}
int CFingerprintSensor::ReservedSlot59() { return kNotSupported; }
int CFingerprintSensor::ReadDeviceInfoRaw(uint8_t* buffer, int length) {
  return ReadDeviceInfo(buffer, length);
}

int CFingerprintSensor::GetImageWidthOverride() { return -1; }
// The type is looked up in the geometry table even when an override wins, since both arguments are
// evaluated first. The three size getters below work the same way.
int CFingerprintSensor::GetImageWidth(int type) {
  return TableOrOverride(GetImageWidthOverride(), GeometryOf(type).image_width);
}
int CFingerprintSensor::GetImageHeightOverride() { return -1; }
int CFingerprintSensor::GetImageHeight(int type) {
  return TableOrOverride(GetImageHeightOverride(), GeometryOf(type).image_height);
}
int CFingerprintSensor::GetRawWidthOverride() { return -1; }
int CFingerprintSensor::GetRawWidth(int type) {
  return TableOrOverride(GetRawWidthOverride(), GeometryOf(type).raw_width);
}
int CFingerprintSensor::GetRawHeightOverride() { return -1; }
int CFingerprintSensor::GetRawHeight(int type) {
  return TableOrOverride(GetRawHeightOverride(), GeometryOf(type).raw_height);
}

int CFingerprintSensor::StoreTemplate(const char*, const uint8_t*, int) { return kNotSupported; }
int CFingerprintSensor::VerifyTemplate(int, const uint8_t*, int, int) { return kNotSupported; }
int CFingerprintSensor::ExtractTemplate(int, uint8_t*, int*, int*) { return kNotSupported; }
int CFingerprintSensor::SetEncryptionKey(const char*) { return kNotSupported; }

// Stored as given, with no range check.
int CFingerprintSensor::SetFakeFingerLevel(int level) {
  fake_finger_level_ = level;
  return 0;
}

int CFingerprintSensor::IsNetworkDevice() { return 0; }

// The stop event must be cleared before the done event. The other way round, an abort arriving in
// between would see a running capture and set the stop event, this call would wipe that request,
// and the abort would wait for a capture that was never told to stop.
void CFingerprintSensor::BeginCapture() {
  stop_event_.Reset();
  done_event_.Reset();
  capture_start_ms_ = TickMs();
}

// Polled by a capture loop; a stop request counts even when no timeout is set. Example for the
// wrap: a start at 0xFFFFFFF0 and a tick of 0x10 give 0x20, so 32 ms have passed.
bool CFingerprintSensor::CaptureShouldStop() const {
  if (stop_event_.IsSet()) return true;
  const int timeout = capture_timeout_ms_;
  // Unsigned difference: right across a wrap of the 32-bit tick.
  return timeout > 0 && TickMs() - capture_start_ms_ >= static_cast<uint32_t>(timeout);
}

// The newlines keep the parts apart: without them, name "ab" with path "c" and name "a" with path
// "bc" would give one key. Overrides of GetModelName and GetDevicePath must not return null, which
// std::string cannot append.
std::string CFingerprintSensor::CaptureDeviceKey() {
  std::string key = GetModelName();
  key += '\n';
  key += GetDevicePath();
  key += '\n';
  key += device_identity_;
  return key;
}

bool CFingerprintSensor::TakeAsNewCapture(std::span<const uint8_t> image) {
  return LastCaptures::OfProcess().TakeIfNew(CaptureDeviceKey(), image);
}

bool CFingerprintSensor::WasHandedOut(std::span<const uint8_t> image) {
  return LastCaptures::OfProcess().HandedOut(CaptureDeviceKey(), image);
}

namespace {

// The frame a model handed over, when it handed one over.
std::span<const uint8_t> FrameOf(const uint8_t* image, const int* width, const int* height) {
  // The pointers are tested before they are read. An empty span stands for no usable frame, and a
  // valid one counts one byte per pixel.
  if (image == nullptr || width == nullptr || height == nullptr || *width <= 0 || *height <= 0 ||
      *width > kMaxImageSide || *height > kMaxImageSide) {
    return {};
  }
  return {image, static_cast<size_t>(*width) * static_cast<size_t>(*height)};
}

}  // namespace

bool CFingerprintSensor::MayHandOut(const uint8_t* image, const int* width, const int* height,
                                    bool finger) {
  const std::span<const uint8_t> frame = FrameOf(image, width, height);
  // With no pixels there is nothing to compare, so the model's own result goes through unchanged.
  if (frame.empty()) return true;
  // What the model took as a finger is somebody's print, however faint: it
  // is remembered, and withheld when it comes again. It is handed out in the
  // same step as it is judged: two scanners showing one print at once cannot
  // both hand it out.
  if (finger) return HandOutAsNew(frame);
  // A frame nobody took as a finger is withheld when it repeats one handed
  // out. An empty sensor's frame is never among them (RememberHandedOut
  // passes it by), however often it repeats.
  return !WasHandedOut(frame);
}

bool CFingerprintSensor::HandOutAsNew(std::span<const uint8_t> image) {
  return LastCaptures::OfProcess().HandOutIfNew(CaptureDeviceKey(), image);
}

// Fetches the next stream frame and lets it out only if MayHandOut agrees. The finger flag goes to
// a local first, so the frame is judged by it even when the caller passes no finger_on.
int CFingerprintSensor::StreamFrameToHandOut(uint8_t** image, void* status, int* width, int* height,
                                             int* finger_on, int* model_flag, int* stop) {
  uint8_t* frame = nullptr;
  int finger = 0;
  const int got = GetNextFrame(&frame, status, width, height, &finger, model_flag, stop, nullptr);
  // MayHandOut records a finger frame as handed out, so it must run only when the model delivered
  // one, and once per frame.
  const bool handed = got != 0 && MayHandOut(frame, width, height, finger != 0);
  // A withheld frame looks like none: null image, no finger, result 0. Width, height, model_flag
  // and stop keep what the model wrote.
  if (image != nullptr) *image = handed ? frame : nullptr;
  if (finger_on != nullptr) *finger_on = handed ? finger : 0;
  return handed ? got : 0;
}

// Polls the automatic capture. A result of 1 without a finger passes unjudged and unrecorded; with
// a finger the frame must be new. Any result other than 1 reaches the caller as 0.
int CFingerprintSensor::AutoCaptureToHandOut(uint8_t** image, int* width, int* height,
                                             int* captured, int* stop) {
  uint8_t* frame = nullptr;
  int finger = 0;
  const int got = PollAutoCapture(&frame, width, height, &finger, stop);
  // Only a captured frame is handed out; the others are polls the scanner
  // API passes by.
  const bool handed = got == 1 && (finger == 0 || MayHandOut(frame, width, height, true));
  if (image != nullptr) *image = handed ? frame : nullptr;
  if (captured != nullptr) *captured = handed ? finger : 0;
  return handed ? got : 0;
}

// Enters an image in the record without judging it for the caller, hence the dropped result.
// Pictures showing no print are left out, or the next equal picture of an empty sensor would be
// withheld as a repeat.
void CFingerprintSensor::RememberHandedOut(std::span<const uint8_t> image, int width, int height) {
  if (!ShowsAPrint(image, width, height)) return;
  (void)HandOutAsNew(image);
}

// Returned by value, so the caller's bytes do not change when a later capture is recorded.
std::vector<uint8_t> CFingerprintSensor::LastCaptureOfDevice() {
  return LastCaptures::OfProcess().Last(CaptureDeviceKey());
}

}  // namespace sensor
