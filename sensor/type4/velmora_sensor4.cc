#include "sensor/type4/velmora_sensor4.h"

#include <algorithm>
#include <cstring>

#include "sensor/presence_thresholds.h"
#include "transport/camera_module/protocol.h"

namespace sensor::type4 {
namespace {

constexpr Type4Levels kLevels[8] = {
    {.base_threshold = 300, .flat_allowed = 1, .settle_frames = 6},
    {.base_threshold = 300, .flat_allowed = 1, .settle_frames = 5},
    {.base_threshold = 275, .flat_allowed = 2, .settle_frames = 4},
    {.base_threshold = 250, .flat_allowed = 2, .settle_frames = 4},
    {.base_threshold = 225, .flat_allowed = 2, .settle_frames = 4},
    {.base_threshold = 200, .flat_allowed = 2, .settle_frames = 4},
    {.base_threshold = 150, .flat_allowed = 3, .settle_frames = 3},
    {.base_threshold = 100, .flat_allowed = 7, .settle_frames = 3},
};
constexpr int kDefaultGain = 60;
// EEPROM bytes 0 and 1 of a calibrated module, and where its values start.
constexpr uint8_t kCalibrationMark[2] = {17, 5};
constexpr int kCalibrationAddress = 8;

constexpr camera_module::CameraModuleTraits kType4Traits{
    .default_sensitivity = 7,
    .blank_level = 220,
};

using Type4Link = camera_module::SmartUsbLinkOver<transport::CDkU410Tq>;

}  // namespace

Type4Levels LevelsFor(int sensitivity) { return kLevels[std::clamp(sensitivity, 0, 7)]; }

CVelmoraSensor4::CVelmoraSensor4(int index, transport::WindowHandle owner,
                                 std::shared_ptr<platform::usb::DeviceManager> manager,
                                 platform::Clock& clock)
    : CorrectedFrameSensor(clock, std::make_unique<Type4Link>(owner, std::move(manager), clock),
                           kType4Traits),
      // The core owns the link made above.
      transport_(static_cast<Type4Link&>(link()).transport()) {
  last_test_.means.fill(255);
  last_test_.variances.fill(0);
  OpenWithDefaults(index);
}

CVelmoraSensor4::~CVelmoraSensor4() = default;

std::unique_ptr<CVelmoraSensor4> CreateVelmoraSensor4(
    int index, transport::WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
    platform::Clock& clock) {
  return std::make_unique<CVelmoraSensor4>(index, owner, std::move(manager), clock);
}

int CVelmoraSensor4::OpenDevice(int index) {
  if (transport_.Open(index) != 1) return 0;
  // The module answers the link-speed request with 0 or 1. The frame read
  // makes no read at all after any other answer, so an object that kept one
  // (from a device that answered nonsense while it opened) could never
  // capture: the open is refused instead, and a fresh open asks again.
  if (!transport::camera_module::KnownLinkAnswer(transport_.link_answer())) {
    transport_.Close();
    return 0;
  }
  // The model asks the link speed once more, as the module has always seen
  // it; the frame timeouts follow the answer read while opening.
  uint8_t speed = 1;
  (void)transport_.ReadUsbSpeed(&speed);
  device_index_ = index;
  ReadCalibration();
  return 1;
}

void CVelmoraSensor4::ReadCalibration() {
  uint8_t mark[2] = {};
  if (transport_.ReadEeprom(0, mark, 2) != 1 || mark[0] != kCalibrationMark[0] ||
      mark[1] != kCalibrationMark[1]) {
    return;
  }
  // Values that could not be read are not a calibration: zeros would pin the
  // exposure to its floor and shift the geometry for the object's whole life.
  uint8_t values[6] = {};
  if (transport_.ReadEeprom(kCalibrationAddress, values, 6) != 1) return;
  const std::array<int, 3> decoded = *transport::camera_module::DecodeType4Calibration(values);
  calibrated_ = true;
  std::copy(decoded.begin(), decoded.end(), calibration_);
}

void CVelmoraSensor4::ApplyPendingBrightness() {
  if (!brightness_pending_) return;
  brightness_pending_ = false;
  exposure_.exposure = default_exposure();
  exposure_.gain = kDefaultGain;
  // Written again at the next capture when the device did not take it.
  if (transport_.SetExposureAndGain(exposure_.exposure, exposure_.gain) != 1) {
    brightness_pending_ = true;
  }
}

void CVelmoraSensor4::AllocateModelBuffers() { half_.assign(kRawBytes, 0); }

void CVelmoraSensor4::FreeModelBuffers() { std::vector<uint8_t>().swap(half_); }

void CVelmoraSensor4::ResetFrameState() {
  exposure_.state = exposure_.previous_state = 2;
  textured_mean_ = previous_textured_mean_ = 255;
  flat_count_ = previous_flat_count_ = 9;
}

FingerTest CVelmoraSensor4::TestFrame() const {
  const Type4Levels levels = LevelsFor(sensitivity_);
  return RunFingerTest(raw_.data(), levels.base_threshold, levels.flat_allowed);
}

bool CVelmoraSensor4::ReadFingerFrame() {
  if (transport_.ReadFrame(raw_.data(), nullptr) != 1) return false;
  Deinterlace(raw_.data(), half_.data());
  return TestFrame().holds;
}

void CVelmoraSensor4::Correct() {
  if (calibrated_) {
    CorrectCalibrated(half_.data(), calibration_[1], corrected_.data());
  } else {
    CorrectFixed(half_.data(), corrected_.data());
  }
}

int CVelmoraSensor4::SetBrightness(int value) {
  if (value < 0 || value > 255) return 0;
  brightness_ = value;
  brightness_pending_ = true;
  return 1;
}

int CVelmoraSensor4::SetSensitivity(int level) {
  const auto thresholds = PresenceThresholdsFor(level);
  if (!thresholds) return 0;
  presence_count_threshold_ = thresholds->window_count;
  presence_variance_threshold_ = thresholds->variance;
  sensitivity_ = level;
  return 1;
}

int CVelmoraSensor4::StartStreaming() {
  if (!Usable()) return 0;
  BeginCapture();
  ApplyPendingBrightness();
  settle_ = 0;
  exposure_.bright_frames = 0;
  if (!AllocateBuffers()) return 0;
  exposure_.state = exposure_.previous_state = 2;
  // Not after exposure writes that waited out their timeout when the capture
  // is already to end (an abort came meanwhile): it would wait as long.
  if (!transport_.device_hanging() || !CaptureShouldStop())
    (void)transport_.SetSensorOn(camera_module::kSensorOn);
  return 1;
}

int CVelmoraSensor4::StopStreaming(int) {
  // A device that let the last request wait out its timeout is not sent the
  // off request: it would wait as long, holding an abort or a capture past
  // its timeout for nothing. The sensor is switched off at the next
  // capture's end or when the object goes.
  if (device_index_ != -1 && !transport_.device_hanging())
    (void)transport_.SetSensorOn(camera_module::kSensorOff);
  ResetFrameState();
  FreeBuffers();
  EndCapture();
  return 1;
}

camera_module::CameraFrameStep CVelmoraSensor4::StepCameraFrame(int* model_flag, uint8_t* copy) {
  if (model_flag != nullptr) *model_flag = 0;
  camera_module::CameraFrameStep step;
  if (Streaming() && Usable()) {
    std::fill(raw_.begin(), raw_.end(), uint8_t{0});
    std::fill(half_.begin(), half_.end(), uint8_t{0});
    std::fill(corrected_.begin(), corrected_.end(), traits_.blank_level);
    // The read stops retrying once the capture is to end.
    step.read =
        transport_.ReadFrame(raw_.data(), nullptr, [this] { return CaptureShouldStop(); }) == 1;
    Deinterlace(raw_.data(), half_.data());
    if (copy != nullptr) std::memcpy(copy, half_.data(), kHalfBytes);
  }
  if (!step.read) return step;
  step.repeated = RawFrameRepeats();
  last_test_ = TestFrame();
  if (model_flag != nullptr) *model_flag = last_test_.holds ? 1 : 0;
  textured_mean_ = last_test_.textured_mean;
  flat_count_ = last_test_.flat_count;
  Correct();
  // A frame that repeats the last byte for byte brings neither new light nor
  // new settling (CameraFrameStep): the exposure is steered and the count
  // kept by the frames that changed, as on a module that sends each once.
  if (!step.repeated) {
    if (ExposureStep(last_test_, default_exposure(), &exposure_)) {
      // A refused write leaves the module at its last setting; the next
      // frame's step asks again.
      (void)transport_.SetExposureAndGain(exposure_.exposure, exposure_.gain);
    }
    CountSettledFrames();
  }
  previous_textured_mean_ = textured_mean_;
  previous_flat_count_ = flat_count_;
  Sharpen(corrected_.data());
  step.finger_on =
      settle_ >= LevelsFor(sensitivity_).settle_frames && exposure_.previous_state == 0;
  std::memcpy(image_.data(), corrected_.data(), kImageBytes);
  step.image = image_.data();
  step.width = kImageWidth;
  step.height = kImageHeight;
  return step;
}

void CVelmoraSensor4::CountSettledFrames() {
  if (!last_test_.holds) {
    settle_ = 0;
  } else if (++settle_ >= 2) {
    // A settling finger darkens the frame while the exposure holds; a
    // brightening frame, a lost window or a frozen picture starts again.
    if (exposure_.previous_state >= 0 && textured_mean_ > previous_textured_mean_) {
      settle_ = 0;
    } else if (flat_count_ > previous_flat_count_) {
      settle_ = 0;
    } else if (textured_mean_ == previous_textured_mean_) {
      --settle_;
    }
  }
}

}  // namespace sensor::type4
