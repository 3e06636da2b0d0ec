// TestSensor: a CFingerprintSensor whose behaviour a test scripts through a
// shared TestSensorScript: a result per operation ("slot"), the frames that
// streaming and automatic capture deliver, the finger flags, and a count of
// every call. Like a transport, the sensor hands every frame it delivers to
// the sensor layer's image dump ("ei_n_%05d.ebm", numbered from the script's
// first dump number). The capture handshake is the real one: starting a capture
// resets the done event, an abort's stop event makes the next frame report
// stop, and ending the capture sets the done event, so AbortCapture from
// the scanner API's abort thread returns only once the capture ended.
//
// Frames are live: a live sensor's noise makes every frame new, and the
// sensor layer withholds a print that repeats one handed out before (a hung
// sensor's). So each frame the sensor renders carries a stamp in its first
// pixels (kFrameStampBytes), a number no other frame of the process carries;
// every other pixel is as scripted (`fill` or `pixels`). A test that plays a
// frozen sensor asks for fixed pixels; ShowsFill tells a rendered frame of
// one fill.
//
// The script outlives the sensor objects (a test keeps its reference while
// the scanner API owns the sensor) and tells whether the sensor still
// exists.
//
// Thread-safety: every script member may be used from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sensor/fingerprint_sensor.h"

namespace scanner_api::testing {

// Operations whose result a script sets.
enum class Slot {
  kCaptureImage,              // 1 delivers the capture frame
  kCaptureWithFakeLevel,      // 0 writes the capture frame's pixels
  kIsFakeDetectionAvailable,  // 0
  kStartStreaming,            // 1
  kIsAutoCaptureSupported,    // 0
  kStartAutoCapture,          // 1
  kIsFingerOn,                // 0
  kSetOption205,              // -111
  kGetOption230,              // -1
  kSetOption230,              // -1
  kGetAutoModeCC,             // 0
  kSetAutoModeCC,             // 0
  kGetModeCC,                 // 0
  kSetModeCC,                 // 0
  kGetModelEnabled,           // -1
  kSetModelEnabled,           // 0
  kLoadModelFile,             // 0
  kGetModelFilePath,          // 0
};

// One frame of streaming or automatic capture. For automatic capture
// `fingerOn` is the captured flag and `stop` the done flag.
struct TestFrame {
  int result = 1;  // 0: no frame (GetNextFrame), not 1: poll failed
  int width = 0;   // 0: the script's image size
  int height = 0;
  int fingerOn = 1;
  int stop = 0;
  uint8_t fill = 0x80;
  // When set and of width x height bytes, the frame's pixels instead of
  // `fill` (a fingerprint impression, for example).
  std::shared_ptr<const std::vector<uint8_t>> pixels;
  // The frame exactly as scripted, the same at every render, with no stamp:
  // a frozen sensor's.
  bool fixed_pixels = false;
  bool throws = false;  // the sensor throws std::runtime_error instead
};

// Pixels at the start of a rendered frame (fewer in a smaller frame) that
// carry its stamp.
inline constexpr size_t kFrameStampBytes = 4;

// Whether `image` is a frame the sensor rendered of `fill`: every pixel past
// the stamp is `fill` (an empty image is none).
[[nodiscard]] bool ShowsFill(std::span<const uint8_t> image, uint8_t fill);

class TestSensorScript {
 public:
  explicit TestSensorScript(int kind, std::string serial = "TEST-SCANNER");

  int kind() const { return kind_; }
  std::string serial() const;

  // Identity and geometry.
  void SetSerial(std::string serial);
  void SetDeviceInfo(const std::array<uint8_t, 32>& info);
  std::array<uint8_t, 32> DeviceInfo() const;
  // 0 keeps the geometry table's size of the kind.
  void SetImageSize(int width, int height);
  int ImageWidthOverride() const { return width_.load(); }
  int ImageHeightOverride() const { return height_.load(); }
  void SetOpens(bool opens) { opens_ = opens; }
  bool Opens() const { return opens_.load(); }

  // Slot results.
  void SetResult(Slot slot, int result);
  int Result(Slot slot) const;

  // The frame a single capture delivers (size 0: the image size).
  void SetCaptureFrame(TestFrame frame);
  TestFrame CaptureFrame() const;
  // When set, a single capture waits for an abort before it returns.
  void SetCaptureWaitsForAbort(bool waits) { capture_waits_ = waits; }
  bool CaptureWaitsForAbort() const { return capture_waits_.load(); }

  // When set, run inside every finger test before it returns (a test holds a
  // finger test open with it); set it before the finger test starts.
  void SetFingerTestHook(std::function<void()> hook);
  void RunFingerTestHook();

  // When set, run inside every single capture, stream start and automatic
  // capture start before the sensor's capture begins (a test plays an abort
  // into that window with it).
  void SetBeforeCaptureHook(std::function<void()> hook);
  void RunBeforeCaptureHook();
  // When set, run on the aborting thread after every AbortCapture of the
  // sensor has returned (a test holds an abort there while a capture
  // begins). A single capture counts "CaptureBegun" once it has begun.
  void SetAfterAbortHook(std::function<void()> hook);
  void RunAfterAbortHook();

  // Streaming frames are served in order; when they run out the sensor
  // repeats `endless` frames when set, else reports no frame until stopped.
  void QueueStreamFrames(std::vector<TestFrame> frames);
  void SetEndlessStream(bool endless, TestFrame frame = {});
  void QueueAutoFrames(std::vector<TestFrame> frames);
  void SetEndlessAuto(bool endless, TestFrame frame = {});
  // The next scripted frame, or none (result 0) when there is none.
  TestFrame NextStreamFrame();
  TestFrame NextAutoFrame();

  // Number of the next frame handed to the image dump; counts up from 0
  // unless set.
  void SetNextDumpNumber(int number) { dump_number_ = number; }
  int TakeDumpNumber() { return dump_number_.fetch_add(1); }

  // Calls seen.
  void Count(const std::string& call);
  int Calls(const std::string& call) const;
  void RecordValue(const std::string& setting, int value);
  // The last value passed to a setter, or `missing`.
  int LastValue(const std::string& setting, int missing = -12345) const;
  std::vector<int> StopStreamingFlags() const;
  void RecordStopStreaming(int flag);

  // Sensor objects alive for this script.
  int LiveSensors() const { return live_.load(); }
  void SensorCreated() { ++live_; }
  void SensorDestroyed() { --live_; }

 private:
  // A hook is set and taken under the script's lock, and run outside it.
  void SetHook(std::function<void()>& slot, std::function<void()> hook);
  void RunHook(const std::function<void()>& slot);
  TestFrame NextFrame(std::deque<TestFrame>& queue, bool endless, const TestFrame& repeat);

  const int kind_;
  mutable std::mutex mutex_;
  std::string serial_;
  std::array<uint8_t, 32> device_info_{};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<bool> opens_{true};
  std::atomic<bool> capture_waits_{false};
  std::map<Slot, int> results_;
  TestFrame capture_frame_;
  std::function<void()> finger_test_hook_;
  std::function<void()> before_capture_hook_;
  std::function<void()> after_abort_hook_;
  std::deque<TestFrame> stream_frames_;
  bool endless_stream_ = false;
  TestFrame stream_repeat_;
  std::deque<TestFrame> auto_frames_;
  bool endless_auto_ = false;
  TestFrame auto_repeat_;
  std::map<std::string, int> calls_;
  std::map<std::string, int> values_;
  std::vector<int> stop_streaming_flags_;
  std::atomic<int> live_{0};
  std::atomic<int> dump_number_{0};
};

class TestSensor : public sensor::CFingerprintSensor {
 public:
  explicit TestSensor(std::shared_ptr<TestSensorScript> script,
                      platform::Clock& clock = platform::SystemClock());
  ~TestSensor() override;

  int CaptureImage(uint8_t** image, int* width, int* height) override;
  int CaptureWithFakeLevel(uint8_t* buffer, int width, int height, int level,
                           int* verdict) override;
  int IsFakeDetectionAvailable() override;
  int IsFingerOn() override;
  int StartStreaming() override;
  int StopStreaming(int worker_ended) override;
  void ReleaseStreamBuffers() override;
  int GetNextFrame(uint8_t** image, void* reserved, int* width, int* height, int* finger_on,
                   int* model_flag, int* stop, uint8_t* copy) override;
  int IsAutoCaptureSupported() override;
  int StartAutoCapture() override;
  int PollAutoCapture(uint8_t** image, int* width, int* height, int* finger_on, int* stop) override;
  int StopAutoCapture() override;
  // The base's abort, counted as "AbortCapture" once it has returned.
  void AbortCapture() override;

  int GetBrightness() override;
  int SetBrightness(int value) override;
  int GetExposure() override;
  int SetExposure(int value) override;
  int GetSensitivity() override;
  int SetSensitivity(int level) override;
  int SetTimeout(int timeout_ms) override;
  int SetImageSizeMode(int mode) override;
  int GetImageSizeMode() override;
  int SetOption205(int value) override;
  int SetOption230(int flag) override;
  int GetOption230() override;
  int SetAutoModeCC(int flag) override;
  int GetAutoModeCC(int* flag) override;
  int SetModeCC(int value) override;
  int GetModeCC(int* value) override;
  int LoadModelFile(const char* path) override;
  int GetModelFilePath(char* buffer, int length) override;
  int SetModelEnabled(int flag) override;
  int GetModelEnabled() override;
  int SetFakeFingerLevel(int level) override;

  int ReadDeviceInfo(uint8_t* buffer, int length) override;
  int ReadSerial(char* buffer, int length) override;
  int GetImageWidthOverride() override;
  int GetImageHeightOverride() override;

  bool Opens() const { return script_->Opens(); }
  // A plugged scanner that does not open is constructed and then refused by
  // the factory, as a real device whose open fails.
  bool DeviceOpened() const override { return Opens(); }
  const std::shared_ptr<TestSensorScript>& script() const { return script_; }

 private:
  // Fills the frame buffer for a frame and points `image` at it.
  uint8_t* Render(const TestFrame& frame, int* width, int* height);

  std::shared_ptr<TestSensorScript> script_;
  std::vector<uint8_t> frame_;
  int brightness_ = 50;
  int exposure_ = 100;
  int sensitivity_ = 4;
  int size_mode_ = 0;
};

}  // namespace scanner_api::testing
