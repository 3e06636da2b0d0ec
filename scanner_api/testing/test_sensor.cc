/*
 * Plays a fingerprint sensor from a script that the test and the sensor share. The test writes
 * results, frames and hooks into the script; the sensor reads them on the API's threads and writes
 * back call counts and setter values, with the script's mutex or atomics between the two sides.
 * Single capture, streaming and automatic capture each begin a capture, take frames from the
 * script through Render, and end the capture, which is what lets a waiting abort return. Frames
 * live in one buffer per sensor, so a delivered image lasts until the next render.
 */
#include "scanner_api/testing/test_sensor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/dump_image_hook.h"
#include "sensor/sensor_geometry.h"

namespace scanner_api::testing {
namespace {

constexpr int kFallbackSide = 256;

// Writes the next stamp into the first pixels of `frame`. The numbers run
// across every sensor of the process, as the memory of hand-outs does: two
// test scanners streaming one fill must not repeat each other's frames.
void Stamp(std::vector<uint8_t>& frame) {
  // Relaxed order is enough: the stamps need only differ from one another, and no other data is
  // published through the counter.
  static std::atomic<uint32_t> next_stamp{1};
  const uint32_t stamp = next_stamp.fetch_add(1, std::memory_order_relaxed);
  const size_t bytes = std::min(frame.size(), kFrameStampBytes);
  // Lowest byte first: stamp 258 (0x102) writes 2, 1, 0, 0. A one-pixel frame keeps just the
  // lowest byte, so its stamps repeat after 256 frames.
  for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(stamp >> (8 * i));
}

// The result of a slot the test has not set. The comments on the Slot enumerators state the same
// values, so change both together; a slot added without a case here gives 0.
int DefaultResult(Slot slot) {
  switch (slot) {
    case Slot::kCaptureImage:
    case Slot::kStartStreaming:
    case Slot::kStartAutoCapture:
      return 1;
    case Slot::kSetOption205:
      return -111;
    case Slot::kGetOption230:
    case Slot::kSetOption230:
    case Slot::kGetModelEnabled:
      return -1;
    default:
      return 0;
  }
}

}  // namespace

TestSensorScript::TestSensorScript(int kind, std::string serial)
    : kind_(kind), serial_(std::move(serial)) {}

std::string TestSensorScript::serial() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return serial_;
}

void TestSensorScript::SetSerial(std::string serial) {
  std::lock_guard<std::mutex> hold(mutex_);
  serial_ = std::move(serial);
}

void TestSensorScript::SetDeviceInfo(const std::array<uint8_t, 32>& info) {
  std::lock_guard<std::mutex> hold(mutex_);
  device_info_ = info;
}

std::array<uint8_t, 32> TestSensorScript::DeviceInfo() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return device_info_;
}

// Each dimension stands alone: a zero or negative one falls back to the kind's own size, while the
// other still applies.
void TestSensorScript::SetImageSize(int width, int height) {
  width_ = width;
  height_ = height;
}

void TestSensorScript::SetResult(Slot slot, int result) {
  std::lock_guard<std::mutex> hold(mutex_);
  results_[slot] = result;
}

int TestSensorScript::Result(Slot slot) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = results_.find(slot);
  // A result set to 0 is an entry like any other and still wins over the default.
  return found != results_.end() ? found->second : DefaultResult(slot);
}

void TestSensorScript::SetCaptureFrame(TestFrame frame) {
  std::lock_guard<std::mutex> hold(mutex_);
  capture_frame_ = frame;
}

// `slot` must be one of this script's hook members, as the lock taken here is the one that guards
// them. An empty function removes the hook.
void TestSensorScript::SetHook(std::function<void()>& slot, std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  slot = std::move(hook);
}

void TestSensorScript::RunHook(const std::function<void()>& slot) {
  // A copy, so that the function stays alive if the test replaces the hook while it is running.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    hook = slot;
  }
  // Run unlocked: the hook waits for the test, which uses the script meanwhile.
  if (hook) hook();
}

void TestSensorScript::SetFingerTestHook(std::function<void()> hook) {
  SetHook(finger_test_hook_, std::move(hook));
}
void TestSensorScript::RunFingerTestHook() { RunHook(finger_test_hook_); }

void TestSensorScript::SetBeforeCaptureHook(std::function<void()> hook) {
  SetHook(before_capture_hook_, std::move(hook));
}
void TestSensorScript::RunBeforeCaptureHook() { RunHook(before_capture_hook_); }

void TestSensorScript::SetAfterAbortHook(std::function<void()> hook) {
  SetHook(after_abort_hook_, std::move(hook));
}
void TestSensorScript::RunAfterAbortHook() { RunHook(after_abort_hook_); }

TestFrame TestSensorScript::CaptureFrame() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return capture_frame_;
}

void TestSensorScript::QueueStreamFrames(std::vector<TestFrame> frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Appends, so frames from several calls play in the order of the calls.
  stream_frames_.insert(stream_frames_.end(), frames.begin(), frames.end());
}

void TestSensorScript::SetEndlessStream(bool endless, TestFrame frame) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Takes effect once the queue is empty; frames already queued, or queued later, are served
  // before the repeated one.
  endless_stream_ = endless;
  stream_repeat_ = frame;
}

void TestSensorScript::QueueAutoFrames(std::vector<TestFrame> frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto_frames_.insert(auto_frames_.end(), frames.begin(), frames.end());
}

void TestSensorScript::SetEndlessAuto(bool endless, TestFrame frame) {
  std::lock_guard<std::mutex> hold(mutex_);
  endless_auto_ = endless;
  auto_repeat_ = frame;
}

// The caller must hold `mutex_`, which is not recursive and so is not taken here. With frames A
// and B queued and R repeated, successive calls give A, B, R, R; without the repeat, the third
// call gives a frame of result 0.
TestFrame TestSensorScript::NextFrame(std::deque<TestFrame>& queue, bool endless,
                                      const TestFrame& repeat) {
  if (!queue.empty()) {
    TestFrame frame = queue.front();
    queue.pop_front();
    return frame;
  }
  if (endless) return repeat;
  TestFrame none;
  // A default TestFrame has result 1 and would be rendered as a real image.
  none.result = 0;
  return none;
}

TestFrame TestSensorScript::NextStreamFrame() {
  std::lock_guard<std::mutex> hold(mutex_);
  return NextFrame(stream_frames_, endless_stream_, stream_repeat_);
}

TestFrame TestSensorScript::NextAutoFrame() {
  std::lock_guard<std::mutex> hold(mutex_);
  return NextFrame(auto_frames_, endless_auto_, auto_repeat_);
}

void TestSensorScript::Count(const std::string& call) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++calls_[call];
}

int TestSensorScript::Calls(const std::string& call) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Looked up without inserting, so asking about a call that was never made gives 0 and leaves the
  // map as it was.
  const auto found = calls_.find(call);
  return found != calls_.end() ? found->second : 0;
}

void TestSensorScript::RecordValue(const std::string& setting, int value) {
  std::lock_guard<std::mutex> hold(mutex_);
  values_[setting] = value;
}

int TestSensorScript::LastValue(const std::string& setting, int missing) const {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = values_.find(setting);
  return found != values_.end() ? found->second : missing;
}

std::vector<int> TestSensorScript::StopStreamingFlags() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return stop_streaming_flags_;
}

void TestSensorScript::RecordStopStreaming(int flag) {
  std::lock_guard<std::mutex> hold(mutex_);
  stop_streaming_flags_.push_back(flag);
}

bool ShowsFill(std::span<const uint8_t> image, uint8_t fill) {
  // The offset is clamped because subspan requires it to lie within the span. An image of one to
  // four pixels is all stamp, so it passes for any fill; the empty check keeps an image of no
  // pixels from passing the same way.
  const std::span<const uint8_t> past_stamp =
      image.subspan(std::min(image.size(), kFrameStampBytes));
  return !image.empty() &&
         std::all_of(past_stamp.begin(), past_stamp.end(), [fill](uint8_t b) { return b == fill; });
}

TestSensor::TestSensor(std::shared_ptr<TestSensorScript> script, platform::Clock& clock)
    : CFingerprintSensor(clock), script_(std::move(script)) {
  // Uses the member, since the parameter has been moved from and is null by now.
  script_->SensorCreated();
}

TestSensor::~TestSensor() { script_->SensorDestroyed(); }

// Builds the frame in `frame_` and returns a pointer into it, which the next render or the
// sensor's destruction invalidates. The caller does not own it.
uint8_t* TestSensor::Render(const TestFrame& frame, int* width, int* height) {
  *width = frame.width > 0 ? frame.width : GetImageWidth(script_->kind());
  *height = frame.height > 0 ? frame.height : GetImageHeight(script_->kind());
  // A negative dimension is clamped to 0 before the cast, which would otherwise turn it into a
  // huge size.
  const size_t size =
      static_cast<size_t>(std::max(*width, 0)) * static_cast<size_t>(std::max(*height, 0));
  // Pixels of any other length are ignored and the fill is used: a 256 x 256 frame needs exactly
  // 65536 bytes.
  if (frame.pixels && frame.pixels->size() == size) {
    frame_ = *frame.pixels;
  } else {
    frame_.assign(size, frame.fill);
  }
  // Stamps the sensor's own copy, so the shared scripted pixels stay unchanged. It comes before
  // the dump, so the dump gets the same bytes as the caller.
  if (!frame.fixed_pixels) Stamp(frame_);
  platform::DumpImage(frame_.data(), *width, *height, "ei_n_%05d.ebm", script_->TakeDumpNumber());
  return frame_.data();
}

int TestSensor::CaptureImage(uint8_t** image, int* width, int* height) {
  script_->Count("CaptureImage");
  // Must run before BeginCapture, so that a test can place an abort ahead of the capture's start.
  // "CaptureBegun" is counted after it, which tells the test that this window has closed.
  script_->RunBeforeCaptureHook();
  BeginCapture();
  script_->Count("CaptureBegun");
  if (script_->CaptureWaitsForAbort()) {
    (void)stop_event_.Wait(platform::kInfinite);
    // Each way out has to end the capture, or the aborting thread would keep waiting for it.
    EndCapture();
    return 0;  // aborted: no image
  }
  const int result = script_->Result(Slot::kCaptureImage);
  // Rendered before EndCapture, so the frame is complete when a waiting abort is released. With a
  // result other than 1 the outputs stay untouched.
  if (result == 1) *image = Render(script_->CaptureFrame(), width, height);
  EndCapture();
  return result;
}

// Here 0 is the result that delivers an image, unlike the 1 of CaptureImage. The caller's buffer
// gets the capture frame's fill alone: scripted pixels are not used, and there is no stamp or
// dump.
int TestSensor::CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                                     int* verdict) {
  script_->Count("CaptureWithFakeLevel");
  script_->RecordValue("CaptureWithFakeLevel.level", level);
  const int result = script_->Result(Slot::kCaptureWithFakeLevel);
  if (result == 0 && buffer != nullptr && width > 0 && height > 0) {
    std::memset(buffer, script_->CaptureFrame().fill,
                static_cast<size_t>(width) * static_cast<size_t>(height));
  }
  if (verdict != nullptr) *verdict = result;
  return result;
}

int TestSensor::IsFakeDetectionAvailable() {
  return script_->Result(Slot::kIsFakeDetectionAvailable);
}

int TestSensor::IsFingerOn() {
  script_->Count("IsFingerOn");
  // Runs after the count, so a test can see that the finger test has started, and before the
  // result is read, so the test can still change the answer while holding it.
  script_->RunFingerTestHook();
  return script_->Result(Slot::kIsFingerOn);
}

int TestSensor::StartStreaming() {
  script_->Count("StartStreaming");
  script_->RunBeforeCaptureHook();
  const int result = script_->Result(Slot::kStartStreaming);
  // The capture stays open across the GetNextFrame calls until StopStreaming ends it.
  BeginCapture();
  return result;
}

int TestSensor::StopStreaming(int worker_ended) {
  script_->Count("StopStreaming");
  // Recorded before EndCapture, so the flag is already in the script when a waiting abort returns.
  script_->RecordStopStreaming(worker_ended);
  EndCapture();
  return 0;
}

void TestSensor::ReleaseStreamBuffers() { script_->Count("ReleaseStreamBuffers"); }

int TestSensor::GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on, int*,
                             int* stop, uint8_t*) {
  script_->Count("GetNextFrame");
  // Checked before a frame is taken, so a stopped stream uses up no scripted frame.
  if (stop_event_.IsSet()) {
    *stop = 1;
    return 0;
  }
  const TestFrame frame = script_->NextStreamFrame();
  // The frame has already left the queue, so a further call goes on with the one after it.
  if (frame.throws) throw std::runtime_error("scripted stream failure");
  *stop = frame.stop;
  // The stop flag is written even without a frame, but image, size and finger flag are left alone.
  // Any result other than 0 delivers an image.
  if (frame.result == 0) return 0;
  *image = Render(frame, width, height);
  *finger_on = frame.fingerOn;
  return frame.result;
}

int TestSensor::IsAutoCaptureSupported() { return script_->Result(Slot::kIsAutoCaptureSupported); }

int TestSensor::StartAutoCapture() {
  script_->Count("StartAutoCapture");
  script_->RunBeforeCaptureHook();
  const int result = script_->Result(Slot::kStartAutoCapture);
  BeginCapture();
  return result;
}

int TestSensor::PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on,
                                int* stop) {
  script_->Count("PollAutoCapture");
  if (stop_event_.IsSet()) {
    *stop = 1;
    return 0;
  }
  const TestFrame frame = script_->NextAutoFrame();
  if (frame.throws) throw std::runtime_error("scripted automatic capture failure");
  *stop = frame.stop;
  // Stricter than GetNextFrame: a result of 2 or -1 is passed on without an image, where streaming
  // would render one.
  if (frame.result != 1) return frame.result;
  *image = Render(frame, width, height);
  *finger_on = frame.fingerOn;
  return 1;
}

int TestSensor::StopAutoCapture() {
  script_->Count("StopAutoCapture");
  EndCapture();
  return 0;
}

void TestSensor::AbortCapture() {
  // The base's abort comes first, so a count of "AbortCapture" means that the abort has finished,
  // not merely begun.
  CFingerprintSensor::AbortCapture();
  script_->Count("AbortCapture");
  script_->RunAfterAbortHook();
}

int TestSensor::GetBrightness() { return brightness_; }
// Kept twice: the member answers the getter and starts afresh with each sensor object, while the
// script's record outlives the sensor. The value is not range-checked.
int TestSensor::SetBrightness(int value) {
  script_->RecordValue("SetBrightness", value);
  brightness_ = value;
  return 1;
}
int TestSensor::GetExposure() { return exposure_; }
int TestSensor::SetExposure(int value) {
  script_->RecordValue("SetExposure", value);
  exposure_ = value;
  return 1;
}
int TestSensor::GetSensitivity() { return sensitivity_; }
int TestSensor::SetSensitivity(int level) {
  script_->RecordValue("SetSensitivity", level);
  sensitivity_ = level;
  return 1;
}
int TestSensor::SetTimeout(int timeout_ms) {
  // Recorded before the base decides, so the script shows the requested value even if the base
  // returns an error.
  script_->RecordValue("SetTimeout", timeout_ms);
  return CFingerprintSensor::SetTimeout(timeout_ms);
}
int TestSensor::SetImageSizeMode(int mode) {
  script_->RecordValue("SetImageSizeMode", mode);
  size_mode_ = mode;
  return 0;
}
int TestSensor::GetImageSizeMode() { return size_mode_; }
// The value is recorded whatever the slot's result, so a test can check what was passed even when
// the call is scripted to fail.
int TestSensor::SetOption205(int value) {
  script_->RecordValue("SetOption205", value);
  return script_->Result(Slot::kSetOption205);
}
int TestSensor::SetOption230(int flag) {
  script_->RecordValue("SetOption230", flag);
  return script_->Result(Slot::kSetOption230);
}
int TestSensor::GetOption230() { return script_->Result(Slot::kGetOption230); }
int TestSensor::SetAutoModeCC(int flag) {
  script_->RecordValue("SetAutoModeCC", flag);
  return script_->Result(Slot::kSetAutoModeCC);
}
// Reads the flag back from the script's record, not from a member, so a new sensor on the same
// script still reports it. It is 0 before the first set.
int TestSensor::GetAutoModeCC(int* flag) {
  *flag = script_->LastValue("SetAutoModeCC", 0);
  return script_->Result(Slot::kGetAutoModeCC);
}
int TestSensor::SetModeCC(int value) {
  script_->RecordValue("SetModeCC", value);
  return script_->Result(Slot::kSetModeCC);
}
int TestSensor::GetModeCC(int* value) {
  *value = script_->LastValue("SetModeCC", 0);
  return script_->Result(Slot::kGetModeCC);
}
int TestSensor::LoadModelFile(const char* path) {
  // The path becomes part of the key, so a test asks for Calls("LoadModelFile:a.bin"). `path` must
  // not be null.
  script_->Count(std::string("LoadModelFile:") + path);
  return script_->Result(Slot::kLoadModelFile);
}
int TestSensor::GetModelFilePath(char* buffer, int length) {
  const int result = script_->Result(Slot::kGetModelFilePath);
  // A result of 0, the default, leaves the buffer untouched.
  if (result != 0 && length > 0) {
    // strncpy adds no terminator when it cuts the name short, hence the explicit one: length 5
    // gives "mode" and a zero byte.
    std::strncpy(buffer, "model.bin", static_cast<size_t>(length) - 1);
    buffer[length - 1] = '\0';
  }
  return result;
}
int TestSensor::SetModelEnabled(int flag) {
  script_->RecordValue("SetModelEnabled", flag);
  return script_->Result(Slot::kSetModelEnabled);
}
int TestSensor::GetModelEnabled() { return script_->Result(Slot::kGetModelEnabled); }
int TestSensor::SetFakeFingerLevel(int level) {
  script_->RecordValue("SetFakeFingerLevel", level);
  return CFingerprintSensor::SetFakeFingerLevel(level);
}

int TestSensor::ReadDeviceInfo(uint8_t* buffer, int length) {
  const std::array<uint8_t, 32> info = script_->DeviceInfo();
  // Copies at most 32 bytes; the rest of a longer buffer keeps its contents.
  std::memcpy(buffer, info.data(), std::min<size_t>(info.size(), static_cast<size_t>(length)));
  return 1;
}

int TestSensor::ReadSerial(char* buffer, int length) {
  // Without room for the terminator nothing is written, and the subtraction below would wrap for
  // length 0.
  if (length <= 0) return 0;
  const std::string serial = script_->serial();
  // Cuts the serial to fit: "TEST-SCANNER" with length 5 gives "TEST" and a zero byte.
  const size_t n = std::min(serial.size(), static_cast<size_t>(length) - 1);
  std::memcpy(buffer, serial.data(), n);
  buffer[n] = '\0';
  return 1;
}

// Kinds the geometry table lacks (the network scanner) get a square image
// of kFallbackSide, so every test scanner has an image buffer.
int TestSensor::GetImageWidthOverride() {
  // The script's size wins, then the geometry table (-1, no override), then the fallback.
  // SetImageSize(300, 0) on a kind without geometry gives 300 x 256.
  const int width = script_->ImageWidthOverride();
  if (width > 0) return width;
  return sensor::GeometryOf(script_->kind()).image_width > 0 ? -1 : kFallbackSide;
}

int TestSensor::GetImageHeightOverride() {
  const int height = script_->ImageHeightOverride();
  if (height > 0) return height;
  return sensor::GeometryOf(script_->kind()).image_height > 0 ? -1 : kFallbackSide;
}

}  // namespace scanner_api::testing
