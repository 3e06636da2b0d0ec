#include "sensor/type3/velmora_sensor3.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sensor/camera_module/image_checks.h"
#include "sensor/presence_thresholds.h"
#include "sensor/type3/capture_analysis.h"
#include "sensor/type3/frame_contrast.h"
#include "sensor/type3/pressure_check.h"
#include "transport/camera_module/protocol.h"

namespace sensor::type3 {
namespace {

constexpr size_t kRawFrameBytes = kRawBytes + 64;  // frame and trailer
constexpr int kPresenceHalf = 16;
constexpr int kPresenceCentresX[3] = {65, 130, 195};
constexpr int kPresenceCentresY[3] = {85, 170, 255};
constexpr int kNoFingerStatus = 450;
constexpr int kPressureUnchanged = 30;
// The pressure bounds of the fake-finger levels 0..3.
constexpr int kPressureLow[4] = {0, 200, 210, 235};
constexpr int kPressureHigh[4] = {0, 280, 300, 320};

constexpr camera_module::CameraModuleTraits kType3Traits{.default_sensitivity = 4};
using Type3Link = camera_module::SmartUsbLinkOver<transport::CDkU500Tq>;

// The module answers the link-speed request with 0 or 1. The frame read
// makes no read at all after any other answer, so an object that kept one
// (from a device that answered nonsense while it opened) could never capture:
// the open is refused instead, and a fresh open asks again.
using transport::camera_module::KnownLinkAnswer;

// Calibration points a module can hold: every point on the 640 x 480 raw
// frame, P1 left of P2 and P3 left of P4, P1 and P2 above P3 and P4. Others
// (an unwritten record, a device answering nonsense) would point the
// geometry maps off the frame and leave every image white.
bool PlausiblePoints(const int v[8]) {
  for (int i = 0; i < 8; i += 2) {
    if (v[i] < 0 || v[i] >= kRawWidth || v[i + 1] < 0 || v[i + 1] >= kRawHeight) return false;
  }
  return v[0] < v[2] && v[4] < v[6] && v[1] < v[5] && v[3] < v[7];
}

uint32_t Le32(const uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

CVelmoraSensor3::CVelmoraSensor3(int index, transport::WindowHandle owner,
                                 std::shared_ptr<platform::usb::DeviceManager> manager,
                                 platform::Clock& clock)
    : CameraModuleSensor(clock, std::make_unique<Type3Link>(owner, std::move(manager), clock),
                         kType3Traits),
      // The core owns the link made above.
      transport_(static_cast<Type3Link&>(link()).transport()) {
  if (OpenWithDefaults(index) != 1) open_index_ = -1;
  SetFingerOnCheck(0);
}

CVelmoraSensor3::~CVelmoraSensor3() {
  // Before the analysis thread and the buffers end, as the sensor has always
  // been switched off first.
  SwitchOffAndClose();
}

std::unique_ptr<CVelmoraSensor3> CreateVelmoraSensor3(
    int index, transport::WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
    platform::Clock& clock) {
  return std::make_unique<CVelmoraSensor3>(index, owner, std::move(manager), clock);
}

int CVelmoraSensor3::OpenDevice(int index) {
  if (transport_.Open(index) != 1) return 0;
  if (!KnownLinkAnswer(transport_.link_answer())) {
    transport_.Close();
    return 0;
  }
  uint8_t speed = 0;
  if (transport_.ReadUsbSpeed(&speed) == 1) high_speed_ = speed != 0 ? 1 : 0;
  open_index_ = device_index_ = index;
  ReadGeneration();
  geometry_ = GeometrySettingsFor(sub_generation_);
  // The bytes are not used; the module has always been asked for them here.
  uint8_t unused[2];
  (void)transport_.ReadEeprom(34, unused, 2);
  clock_.SleepMs(20);
  ReadStatusScales();
  if (!ReadCalibrationPoints()) {
    open_index_ = device_index_ = -1;
    transport_.Close();
    return 0;
  }
  maps_.Build(geometry_);
  ReadExposureBase();
  return 1;
}

void CVelmoraSensor3::ReadGeneration() {
  // An unreadable address 4 is treated like unknown content: generation 1,
  // the oldest and most common device.
  generation_ = 1;
  sub_generation_ = 0;
  uint8_t id[4] = {};
  if (transport_.ReadEeprom(4, id, 4) != 1) return;
  if (id[0] != 0 || id[1] != 0 || id[3] != 0 || id[2] != 0x20) return;
  generation_ = 2;
  uint8_t sub = 0;
  if (transport_.ReadEeprom(8, &sub, 1) != 1) return;
  if (sub == 0x01) sub_generation_ = 1;
  if (sub == 0x10) sub_generation_ = 2;
}

void CVelmoraSensor3::ReadStatusScales() {
  scales_ = {65536, 65536};
  uint8_t bytes[8] = {};
  if (transport_.ReadEeprom(80, bytes, 8) == 1) {
    // A scale of 0 (an unwritten record) would later divide the status
    // values: it counts as not read.
    const uint32_t first = Le32(bytes), second = Le32(bytes + 4);
    scales_[0] = first == 0 || first > INT32_MAX ? 65536 : static_cast<int>(first);
    scales_[1] = second == 0 || second > INT32_MAX ? 65536 : static_cast<int>(second);
  }
  uint8_t variant = 0;
  if (transport_.ReadEeprom(79, &variant, 1) == 1 && (variant == 2 || variant == 3)) {
    const long long factor = variant == 2 ? 557 : 612;
    for (int& s : scales_) s = static_cast<int>(std::min<long long>(s * 650LL / factor, INT32_MAX));
  }
  uint8_t refs[4] = {};
  int a = 0, b = 0;
  if (transport_.ReadEeprom(88, refs, 4) == 1) {
    a = refs[0] | (refs[1] << 8);
    b = refs[2] | (refs[3] << 8);
  }
  references_read_ = a != 0 && b != 0;
  if (references_read_) std::swap(scales_[0], scales_[1]);
  // 64 bits: A x 65536 passes int32 from A = 32768 on.
  references_[0] = static_cast<int>(std::min<long long>(a * 65536LL / scales_[1], INT32_MAX));
  references_[1] = static_cast<int>(std::min<long long>(b * 65536LL / scales_[0], INT32_MAX));
}

bool CVelmoraSensor3::ReadCalibrationPoints() {
  int values[8] = {};
  if (sub_generation_ == 1) {
    // Nonsense in the one record this generation has counts as no record.
    if (transport_.ReadCalibrationAt96(values) != 1 || !PlausiblePoints(values)) return false;
    std::copy(values, values + 8, geometry_.points.begin());
    return true;
  }
  if (transport_.ReadCalibrationAt40(values) == 1) {
    // A record that reads but holds nonsense keeps the generation's default
    // points, which fit every module of it closely enough to capture.
    if (PlausiblePoints(values)) std::copy(values, values + 8, geometry_.points.begin());
    return true;
  }
  // No record: a rectangle from P1 (its x unknown, -1).
  CalibrationPoints& p = geometry_.points;
  p[0] = -1;
  const int width = sub_generation_ == 2 ? 350 : 430, height = sub_generation_ == 2 ? 365 : 375;
  p[2] = p[0] + width;
  p[3] = p[1];
  p[4] = p[0];
  p[5] = p[1] + height;
  p[6] = p[0] + width;
  p[7] = p[1] + height;
  return true;
}

void CVelmoraSensor3::ReadExposureBase() {
  int base = 0, exposure = 0;
  if (transport_.ReadCalibrationByte(&base) != 1 ||
      transport_.ReadCalibrationExposure(&exposure) != 1) {
    exposure_base_ = kDefaultExposureBase;
    return;
  }
  exposure_base_ = base;
  if ((base > 200 || base < 10) && generation_ != 2) exposure_base_ = kDefaultExposureBase;
}

int CVelmoraSensor3::SetBrightness(int value) {
  if (value < 0 || value > 255) return 0;
  brightness_ = value;
  const int c = std::clamp(2 * exposure_base_, 44, 585);
  exposure_ = std::clamp((c * 155 + ((value - 100) / 4) * (585 - c)) / 155, 44, 585);
  // The value is kept and accepted, as it always has been; the module is
  // sent it again with the next brightness set.
  (void)transport_.SetExposure(high_speed_ ? exposure_ : exposure_ / 7);
  return 1;
}

int CVelmoraSensor3::SetSensitivity(int level) {
  const auto t = PresenceThresholdsFor(level);
  if (!t) return 0;
  presence_count_threshold_ = t->window_count;
  presence_variance_threshold_ = t->variance;
  sensitivity_ = level;
  return 1;
}

int CVelmoraSensor3::SetOption205(int value) {
  SetFingerOnCheck(value);
  return 0;
}

int CVelmoraSensor3::MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) {
  if (image == nullptr) return 0;
  int windows = 0;
  double mean_sum = 0.0;
  for (int cy : kPresenceCentresY) {
    for (int cx : kPresenceCentresX) {
      double sum = 0.0, squares = 0.0;
      for (int y = cy - kPresenceHalf; y < cy + kPresenceHalf; y += 2) {
        for (int x = cx - kPresenceHalf; x < cx + kPresenceHalf; x += 2) {
          const double v = image[static_cast<size_t>(y) * kImageWidth + x];
          sum += v;
          squares += v * v;
        }
      }
      const double mean = sum / 256.0;
      if (squares / 256.0 - mean * mean >= presence_variance_threshold_) ++windows;
      mean_sum += mean;
    }
  }
  if (count != nullptr) *count = windows;
  if (brightness != nullptr) *brightness = mean_sum;
  return windows >= presence_count_threshold_ ? 1 : 0;
}

std::array<int, 2> CVelmoraSensor3::StableStatus(int limit) {
  const uint64_t start = clock_.NowMs();
  int values[6] = {};
  // A capture that is to end asks a device whose last request waited out its
  // timeout nothing more: the read would most likely wait as long.
  if (transport_.device_hanging() && CaptureShouldStop()) return {0, 0};
  for (;;) {
    std::fill(values, values + 6, 0);
    // A failed read leaves the zeros, which are out of range: read again.
    (void)transport_.ReadStatus(scales_[0], scales_[1], values);
    const bool valid = values[2] >= 1 && values[2] <= limit && values[5] >= 1 && values[5] <= limit;
    if (valid || clock_.NowMs() - start >= kStatusLimitMs) break;
    clock_.SleepMs(10);
  }
  return {values[2], values[5]};
}

bool CVelmoraSensor3::AllocateCaptureBuffers() {
  try {
    raw_.assign(kRawFrameBytes, 255);
    work_.assign(kImageBytes, 255);
  } catch (const std::bad_alloc&) {
    FreeCaptureBuffers();
    return false;
  }
  return true;
}

void CVelmoraSensor3::FreeCaptureBuffers() {
  std::vector<uint8_t>().swap(raw_);
  std::vector<uint8_t>().swap(work_);
}

bool CVelmoraSensor3::ReadRawFrame() {
  if (raw_.size() != kRawFrameBytes || device_index_ == -1) return false;
  return transport_.ReadFrame(raw_.data(), nullptr) == 1;
}

bool CVelmoraSensor3::ReadCaptureFrame() {
  if (raw_.size() != kRawFrameBytes || device_index_ == -1) return false;
  return transport_.ReadFrame(raw_.data(), nullptr, [this] { return CaptureShouldStop(); }) == 1;
}

bool CVelmoraSensor3::CaptureFrameRepeats() {
  // The pixels only: a module may go on counting frames in the trailer.
  return readouts_.Read({raw_.data(), kRawBytes}) == ReadoutWatch::kRepeated;
}

int CVelmoraSensor3::BackgroundMean() const {
  long long sum = 0;
  for (int y = 88; y <= 387; ++y) {
    for (int x = 160; x <= 479; ++x) sum += background_copy_[y * kRawWidth + x];
  }
  return static_cast<int>(sum / 96000);
}

int CVelmoraSensor3::StartStreaming() {
  if (device_index_ == -1) return 0;
  good_frames_ = 0;
  BeginCapture();
  previous_brightness_ = 0;
  previous_count_ = 9;
  since_last_capture_ = TickMs() - last_capture_end_;
  if (!AllocateCaptureBuffers()) return 0;
  // The first frame read, which ends the start when it fails, reports a
  // module that did not take the switch.
  (void)transport_.SetSensorOn(camera_module::kSensorOn);
  not_settled_[0] = not_settled_[1] = true;
  if (!ReadCaptureFrame()) {
    FreeCaptureBuffers();
    return 0;
  }
  // The first step's frame is compared with this one; no repeat stands behind it.
  (void)CaptureFrameRepeats();
  frame_repeated_ = false;
  maps_.Remap(raw_.data(), work_.data());
  const int finger = MeasureFingerPresence(work_.data(), nullptr, nullptr);
  if (finger_on_check() != 0 && finger == 1) {
    FreeCaptureBuffers();
    return -1;
  }
  int dx = 0, dy = 0;
  if (generation_ != 1) {
    const auto s = StableStatus(65534);
    dx = s[0];
    dy = s[1];
  }
  if (finger == 0 && dx < kNoFingerStatus && dy < kNoFingerStatus) {
    reference_made_ = true;
    std::copy_n(raw_.begin(), kRawBytes, background_.begin());
    std::copy_n(raw_.begin(), kRawBytes, background_copy_.begin());
    std::copy_n(raw_.begin(), kRawBytes, reference_.begin());
    if (generation_ == 2) {
      pressure_verdict_ = 0;
      baseline_ = StableStatus(4094);
    }
    background_level_ = BackgroundMean();
    return 1;
  }
  if (!reference_made_) {
    // The finger was there from the start: the background is estimated
    // from the frame itself.
    reference_made_ = true;
    EstimateFingerBackground(raw_.data(), reference_.data(), scratch_.data());
    baseline_ = references_read_ ? references_ : std::array<int, 2>{420, 420};
    background_level_ = 210;
  }
  background_ = reference_;
  background_copy_ = reference_;
  return 1;
}

camera_module::CameraFrameStep CVelmoraSensor3::StepCameraFrame(int*, uint8_t*) {
  camera_module::CameraFrameStep step;
  if (raw_.size() == kRawFrameBytes) std::fill(raw_.begin(), raw_.end(), uint8_t{255});
  if (work_.size() == kImageBytes) std::fill(work_.begin(), work_.end(), uint8_t{255});
  // Frames are read only between StartStreaming and StopStreaming.
  step.read = work_.size() == kImageBytes && ReadCaptureFrame();
  const bool after_repeat = frame_repeated_;
  frame_repeated_ = false;
  if (step.read) {
    const bool repeats = CaptureFrameRepeats();
    frame_repeated_ = repeats;
    // A module polled faster than its frame rate sends the frame it holds once more: that
    // costs its transfer and nothing else. Its images would be those of the frame before,
    // and the module's next frame is not due yet, so the step neither works on it nor waits.
    // A frame that repeats again (a frozen sensor) is paced as every frame, so a capture
    // on it does not spin.
    if (repeats && !after_repeat) return RepeatedFrameStep();
    DifferenceFrame(raw_.data(), background_.data(), difference_.data());
    maps_.Remap(difference_.data(), work_.data());
    int g = 0;
    double h = 0;
    MeasureFingerPresence(work_.data(), &g, &h);
    presence_ = work_;
    NormalizeToBackground(raw_.data(), background_.data());
    maps_.Remap(raw_.data(), work_.data());
    clock_.SleepMs(kFramePacingMs);
    // A settling finger keeps or gains windows and does not brighten. A live
    // sensor's noise changes every frame, so a frame sent again brings
    // nothing new, whatever it shows (CameraFrameStep): counting it would
    // let a frozen sensor hand out the last image (the previous capture's
    // print) as a new one, and starting again would keep a module that
    // sends each frame twice from ever settling.
    step.repeated = repeats;
    if (!repeats) {
      if (g < presence_count_threshold_ || g < previous_count_ || h > previous_brightness_ + 10) {
        good_frames_ = 0;
      } else {
        ++good_frames_;
      }
    }
    if (g < presence_count_threshold_) {
      not_settled_[0] = not_settled_[1] = true;
    } else {
      not_settled_[0] = false;
    }
    output_ = work_;
    step.image = output_.data();
    step.width = kImageWidth;
    step.height = kImageHeight;
    previous_brightness_ = h;
    previous_count_ = g;
  } else {
    good_frames_ = 0;
  }
  const bool settled = good_frames_ > (high_speed_ ? 3 : 1);
  if (settled) not_settled_[1] = false;
  step.finger_on = settled;
  // Until the finger has settled the caller sees where it lies, not the
  // stretched image.
  if (step.read && (not_settled_[0] || not_settled_[1])) step.image = presence_.data();
  return step;
}

camera_module::CameraFrameStep CVelmoraSensor3::RepeatedFrameStep() {
  camera_module::CameraFrameStep step;
  step.read = true;
  step.repeated = true;
  step.finger_on = good_frames_ > (high_speed_ ? 3 : 1);
  step.image = not_settled_[0] || not_settled_[1] ? presence_.data() : output_.data();
  step.width = kImageWidth;
  step.height = kImageHeight;
  return step;
}

int CVelmoraSensor3::CaptureImage(uint8_t** image, int* width, int* height) {
  const int started = StartStreaming();
  if (started != 1) {
    StopStreaming(kNotFinalCall);
    return started;
  }
  int counted = 0;
  int failed_reads = 0;
  uint8_t* taken = nullptr;
  for (;;) {
    uint8_t* frame = nullptr;
    int finger = 0, stop = 0;
    if (GetNextFrame(&frame, nullptr, nullptr, nullptr, &finger, nullptr, &stop, nullptr) != 1) {
      if (stop || ++failed_reads >= kLostStreamReads) break;
      continue;
    }
    failed_reads = 0;
    if (finger && frame != nullptr && ++counted >= 3) {
      bool pressed = true;
      if (generation_ == 2) {
        const auto now = StableStatus(4094);
        pressed = std::abs(now[0] - baseline_[0]) >= kPressureUnchanged ||
                  std::abs(now[1] - baseline_[1]) >= kPressureUnchanged;
        if (!pressed) counted = 0;  // no pressure on the module: not a finger
      }
      // The scanner's last capture repeated byte for byte is a frozen sensor's: no new one.
      if (pressed && TakeAsNewCapture({frame, kImageBytes})) {
        taken = frame;
        break;
      }
    }
    if (stop) break;
  }
  StopStreaming(kFinalCall);
  if (taken == nullptr) return 0;
  if (image != nullptr) *image = taken;
  if (width != nullptr) *width = kImageWidth;
  if (height != nullptr) *height = kImageHeight;
  return 1;
}

FakeCounters CVelmoraSensor3::fake_counters() const {
  std::lock_guard lock(shared_lock_);
  return counters_;
}

int CVelmoraSensor3::CaptureWithFakeCheck(uint8_t* buffer, int width, int height, int level) {
  uint8_t* image = nullptr;
  int w = 0, h = 0;
  const int r = CaptureExtracting(&image, &w, &h, std::min(level, 3));
  if (r != 1) {
    if (buffer != nullptr && width > 0 && height > 0) {
      std::fill_n(buffer, static_cast<size_t>(width) * height, uint8_t{255});
    }
    return r == -1 ? kFingerOnSensor : kCaptureFailed;
  }
  if (w != width || h != height) return kSizeMismatch;
  FakeJudgementInput input;
  input.counters = fake_counters();
  input.level = level;
  input.generation = generation_;
  input.pressure = pressure_verdict_;
  input.pipe_byte = pipe_byte_.load();
  if (JudgeFake(input, &pipe_check_)) return kFakeFinger;
  if (buffer != nullptr) std::copy_n(image, static_cast<size_t>(width) * height, buffer);
  return 0;
}

int CVelmoraSensor3::CaptureWithExtraction(uint8_t** image, int* width, int* height, int* level) {
  return CaptureExtracting(image, width, height, level != nullptr ? *level : 0);
}

void CVelmoraSensor3::PublishFrame() {
  std::lock_guard lock(shared_lock_);
  shared_difference_ = presence_;
  shared_finished_ = output_;
  ++published_frames_;
}

int CVelmoraSensor3::CaptureExtracting(uint8_t** image, int* width, int* height, int level) {
  // The per-level tables hold four levels; a direct call with another level
  // uses the nearest one instead of reading past them.
  level_index_ = FakeLevelIndex(level);
  if (width != nullptr) *width = kImageWidth;
  if (height != nullptr) *height = kImageHeight;
  const int started = StartStreaming();
  if (started != 1) {
    StopStreaming(kNotFinalCall);
    return started == -1 ? -1 : 0;
  }
  {
    std::lock_guard lock(shared_lock_);
    counters_ = FakeCounters{};
    std::fill(shared_difference_.begin(), shared_difference_.end(), uint8_t{255});
  }
  analysed_frames_ = 0;
  last_quality_ = 0;
  pipe_byte_ = 1;
  pressure_verdict_ = 0;
  if (!analysis_.Start([this](std::stop_token stop) { AnalyseCaptureFrames(stop); },
                       "type3-analysis")) {
    StopStreaming(kNotFinalCall);
    return 0;
  }
  const int frames_needed = FakeLevelSettingsFor(level_index_).frames_needed;
  int result = 0;
  int stop = 0;
  int failed_reads = 0;
  while (stop == 0) {
    uint8_t* frame = nullptr;
    if (GetNextFrame(&frame, nullptr, nullptr, nullptr, nullptr, nullptr, &stop, nullptr) != 1 ||
        frame == nullptr) {
      if (++failed_reads >= kLostStreamReads) break;
      continue;
    }
    failed_reads = 0;
    PublishFrame();
    // The analysis looks at the latest frame whenever it runs, new or not: a
    // frozen sensor's frame (the last one again) would pass as a live finger.
    // Nor may the scanner's last capture come out again, byte for byte.
    if (!frame_repeated_ && last_quality_.load() >= 30 && analysed_frames_.load() > frames_needed &&
        TakeAsNewCapture({frame, kImageBytes})) {
      // The frame handed out lives in output_ or presence_; the output
      // image keeps it until the next capture.
      if (frame != output_.data()) output_ = presence_;
      if (image != nullptr) *image = output_.data();
      result = 1;
      break;
    }
  }
  // The pressure verdict reads the mass while the thread still runs; the
  // done event waits for the join, so an AbortCapture that returns leaves
  // no analysis thread behind.
  FinishStreaming(kFinalCall);
  analysis_.RequestStop();
  analysis_.Join();
  if (generation_ == 1) {
    pipe_check_.Update(pipe_byte_.load(), since_last_capture_,
                       FakeLevelSettingsFor(level_index_).pipe_window_ms);
  }
  EndCapture();
  return result;
}

void CVelmoraSensor3::AnalyseCaptureFrames(std::stop_token stop) {
  CaptureAnalysis analysis(FakeLevelSettingsFor(level_index_), generation_, background_level_);
  std::vector<uint8_t> difference(kImageBytes), finished(kImageBytes);
  uint32_t last_stripe_check = 0, last_analysis = 0;
  uint64_t frame_number = 0;
  while (!stop.stop_requested()) {
    {
      std::lock_guard lock(shared_lock_);
      difference = shared_difference_;
      finished = shared_finished_;
      frame_number = published_frames_;
    }
    int presence_count = 0;
    const int present = MeasureFingerPresence(difference.data(), &presence_count, nullptr);
    uint32_t t = TickMs();
    if (t - last_stripe_check > kAnalysisGapMs) {
      analysis.CheckStripes(difference.data());
      last_stripe_check = t;
    }
    t = TickMs();
    const bool finger = generation_ == 1 ? present != 0 : presence_count > 5;
    if (t - last_analysis <= kAnalysisGapMs || !finger) {
      PublishAnalysis(analysis);
      clock_.SleepMs(kAnalysisPauseMs);
      continue;
    }
    // A frame refused for its histogram is retried at once with the next; until the next has
    // come the thread pauses rather than refusing the same frame again on a busy core.
    if (!analysis.Analyse(difference.data(), finished.data())) {
      if (PublishedFrames() == frame_number) clock_.SleepMs(kHistogramRetryPauseMs);
      continue;
    }
    if (generation_ == 1) {
      uint8_t byte = 1;
      // Its result tells whether the byte changed; the byte is written whenever one was read.
      (void)transport_.PollPipeByte(&byte);
      pipe_byte_ = byte;
    }
    last_analysis = t;
    PublishAnalysis(analysis);
  }
  PublishAnalysis(analysis);
}

uint64_t CVelmoraSensor3::PublishedFrames() const {
  std::lock_guard lock(shared_lock_);
  return published_frames_;
}

void CVelmoraSensor3::PublishAnalysis(const CaptureAnalysis& analysis) {
  if (generation_ == 2) mass_ = analysis.mass();
  last_quality_ = analysis.quality();
  analysed_frames_ = analysis.counters().analysed_frames;
  std::lock_guard lock(shared_lock_);
  counters_ = analysis.counters();
}

void CVelmoraSensor3::TuneExposure() {
  long long sum = 0;
  int n = 0;
  for (int y = 88; y <= 387; ++y) {
    for (int x = 160; x <= 479; ++x) {
      const int v = background_copy_[y * kRawWidth + x];
      if (v > 128) {
        sum += v;
        ++n;
      }
    }
  }
  const int m = n == 0 ? 0 : static_cast<int>(sum / n);
  if (m >= 209 || m < 165) {
    exposure_base_ += m >= 209 ? -4 : 4;
    SetBrightness(brightness_);
    tuning_ = true;
    clock_.SleepMs(100);
    return;
  }
  calibration_done_ = true;
  if (!tuning_) return;
  clock_.SleepMs(10);
  const uint8_t base[2] = {static_cast<uint8_t>(exposure_base_), 0};
  if (transport_.WriteEeprom(74, base, 2) == 1) {
    clock_.SleepMs(100);
    const uint8_t mark[2] = {2, 2};
    if (transport_.WriteEeprom(34, mark, 2) != 1) clock_.SleepMs(10);
    tuning_ = false;
    clock_.SleepMs(100);
  } else {
    clock_.SleepMs(10);
  }
}

int CVelmoraSensor3::StopStreaming(int final_call) {
  FinishStreaming(final_call);
  EndCapture();
  return 1;
}

void CVelmoraSensor3::FinishStreaming(int final_call) {
  // A device that let the last request wait out its timeout is asked nothing
  // on the way out: each request would wait as long, holding an abort or a
  // capture past its timeout for nothing. Its sensor is switched off at the
  // next capture's end or when the object goes.
  const auto talk = [this] { return device_index_ != -1 && !transport_.device_hanging(); };
  if (generation_ == 2 || calibration_done_) {
    calibration_done_ = true;
  } else if (talk()) {
    uint8_t mark[2] = {};
    if (transport_.ReadEeprom(34, mark, 2) == 1 && mark[0] == 2 && mark[1] == 2) {
      calibration_done_ = true;
    }
    clock_.SleepMs(20);
  }
  if (final_call == kFinalCall && !calibration_done_ && talk()) TuneExposure();
  if (generation_ == 2 && talk()) {
    const auto now = StableStatus(4094);
    const int level = FakeLevelIndex(level_index_.load());
    pressure_verdict_ = PressureCheck(now[1] - baseline_[1], now[0] - baseline_[0], mass_.load(),
                                      kPressureLow[level], kPressureHigh[level]);
  }
  // Nothing is left to do about a module that refuses this on the way out.
  if (talk()) (void)transport_.SetSensorOn(camera_module::kSensorOff);
  last_capture_end_ = TickMs();
  FreeCaptureBuffers();
}

int CVelmoraSensor3::IsFingerOn() {
  if (device_index_ == -1) return 0;
  // The frame read reports a module that did not take the switch; the off
  // request on the way out is all that is left to do.
  (void)transport_.SetSensorOn(camera_module::kSensorOn);
  int result = 0;
  if (AllocateCaptureBuffers() && ReadRawFrame()) {
    // The finger test's readout goes through the watch as a capture's does: a sensor that hangs
    // on the frame it read must not have the capture after it take that frame as new.
    (void)CaptureFrameRepeats();
    maps_.Remap(raw_.data(), work_.data());
    result = MeasureFingerPresence(work_.data(), nullptr, nullptr);
  }
  (void)transport_.SetSensorOn(camera_module::kSensorOff);
  FreeCaptureBuffers();
  return result;
}

int CVelmoraSensor3::CaptureRawFrame(uint8_t* buffer, int* width, int* height) {
  if (device_index_ == -1 || buffer == nullptr) return 0;
  if (!AllocateCaptureBuffers()) return 0;
  // As in the finger test: the frame reads report a module that did not take the switch.
  (void)transport_.SetSensorOn(camera_module::kSensorOn);
  int finger = 0;
  for (int i = 0; i < kRawFrameTries; ++i) {
    if (!ReadRawFrame()) {
      finger = 0;
      break;
    }
    maps_.Remap(raw_.data(), work_.data());
    finger = MeasureFingerPresence(work_.data(), nullptr, nullptr);
    if (finger == 0) break;
  }
  (void)transport_.SetSensorOn(camera_module::kSensorOff);
  std::memcpy(buffer, raw_.data(), kRawBytes);
  FreeCaptureBuffers();
  if (width != nullptr) *width = kRawWidth;
  if (height != nullptr) *height = kRawHeight;
  return finger == 1 ? 0 : 1;
}

}  // namespace sensor::type3
