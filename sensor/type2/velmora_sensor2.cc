#include "sensor/type2/velmora_sensor2.h"

#include <algorithm>
#include <cstring>

namespace sensor::type2 {
namespace {

struct Thresholds {
  int count;
  int variance;
};
// This model's presence thresholds by sensitivity level.
constexpr Thresholds kThresholds[8] = {
    {.count = 8, .variance = 1000}, {.count = 8, .variance = 900}, {.count = 7, .variance = 800},
    {.count = 7, .variance = 700},  {.count = 7, .variance = 600}, {.count = 7, .variance = 500},
    {.count = 6, .variance = 500},  {.count = 6, .variance = 400},
};
constexpr char kVuz400e[] = "VuZ400E";

constexpr camera_module::CameraModuleTraits kType2Traits{
    .default_sensitivity = 4,
    .blank_level = 255,
    .change_test_across_objects = true,
};

}  // namespace

CVelmoraSensor2::CVelmoraSensor2(int index, transport::WindowHandle owner,
                                 std::shared_ptr<platform::usb::DeviceManager> manager,
                                 platform::Clock& clock, bool windows9x)
    : CorrectedFrameSensor(clock, MakeType2Link(windows9x, owner, std::move(manager), clock),
                           kType2Traits),
      windows9x_(windows9x),
      // The core owns the link MakeType2Link made.
      transport_(static_cast<Type2Link&>(link())) {
  OpenWithDefaults(index);
}

CVelmoraSensor2::~CVelmoraSensor2() = default;

std::unique_ptr<CVelmoraSensor2> CreateVelmoraSensor2(
    int index, transport::WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
    platform::Clock& clock) {
  return std::make_unique<CVelmoraSensor2>(index, owner, std::move(manager), clock);
}

bool CVelmoraSensor2::WriteGainRegisters() {
  if (transport_.WriteRegister(48, static_cast<uint8_t>(brightness_register_)) != 1) return false;
  for (uint8_t reg : {49, 50, 51}) {
    if (transport_.WriteRegister(reg, static_cast<uint8_t>(gain_register_)) != 1) return false;
  }
  return true;
}

int CVelmoraSensor2::OpenDevice(int index) {
  if (transport_.Open(index) != 1) return 0;
  uint8_t speed = 1;
  if (transport_.ReadUsbSpeed(&speed) == 1) high_speed_ = speed != 0 ? 1 : 0;
  uint8_t block[32] = {};
  if (transport_.ReadIdBlock(block) == 1) {
    vuz400e_ = std::memcmp(block + 2, kVuz400e, 7) == 0;
  }
  device_index_ = index;
  // Written again, and a refusal reported, by the preparation before every
  // capture.
  (void)WriteGainRegisters();
  return 1;
}

bool CVelmoraSensor2::PrepareModule() {
  // The first refusal ends the preparation: the capture fails anyway, and a
  // module that does not answer would let each further request wait out its
  // timeout. The EZ-USB transport's D3 answers 1 whatever the module did.
  const bool prepared = transport_.RequestD3() == 1 && transport_.RequestCD() == 1 &&
                        transport_.SetSensorOn(camera_module::kSensorOff) == 1 &&
                        transport_.RequestCB(0, 0) == 1 && transport_.RequestCB(1, 0) == 1 &&
                        transport_.SetCaptureMode(transport::camera_module::kFullWindowMode) == 1 &&
                        WriteGainRegisters();
  if (!prepared) return false;
  // Levels already in range: these only mark the brightness as pending.
  (void)SetSensitivity(sensitivity_);
  (void)SetBrightness(brightness_);
  return true;
}

void CVelmoraSensor2::ApplyPendingBrightness() {
  if (!brightness_pending_) return;
  brightness_pending_ = false;
  // Sent once per setting, as the module has always been driven: a refusal
  // shows as a darker or lighter image, and the next brightness set sends
  // both again.
  (void)transport_.SetExposure(exposure_);
  (void)transport_.WriteRegister(48, static_cast<uint8_t>(brightness_register_));
}

bool CVelmoraSensor2::ReadCorrectedFrame() {
  std::fill(raw_.begin(), raw_.end(), uint8_t{0});
  std::fill(corrected_.begin(), corrected_.end(), uint8_t{255});
  if (transport_.ReadFrame(raw_.data(), raw_.size(), nullptr) != 1) return false;
  CorrectFrame(raw_.data(), vuz400e_, corrected_.data());
  return true;
}

bool CVelmoraSensor2::ReadFingerFrame() {
  return ReadCorrectedFrame() && MeasureFingerPresence(corrected_.data(), nullptr, nullptr) == 1;
}

int CVelmoraSensor2::SetBrightness(int value) {
  // Negative values would give negative register values: refused like
  // values above 255.
  if (value < 0 || value > 255) return 0;
  const Brightness b = BrightnessSettings(value, high_speed_ != 0, windows9x_);
  brightness_register_ = b.register_value;
  exposure_ = b.exposure;
  brightness_ = value;
  brightness_pending_ = true;
  return 1;
}

int CVelmoraSensor2::SetSensitivity(int level) {
  if (level < 0 || level > 7) return 0;
  presence_count_threshold_ = kThresholds[level].count;
  presence_variance_threshold_ = kThresholds[level].variance;
  sensitivity_ = level;
  return 1;
}

int CVelmoraSensor2::StartStreaming() {
  if (!Usable()) return 0;
  // The capture runs from before the preparation: its timeout and an abort
  // bound the preparation's requests too (a module that answers each late
  // would otherwise hold the capture for all of them).
  BeginCapture();
  if (!PrepareModule()) return 0;
  settle_ = 0;
  last_frame_repeated_ = false;
  ApplyPendingBrightness();
  previous_measure_ = 0;
  previous_count_ = 9;
  if (!AllocateBuffers()) return 0;
  (void)transport_.SetSensorOn(camera_module::kSensorOn);
  return 1;
}

int CVelmoraSensor2::StopStreaming(int) {
  if (device_index_ != -1) (void)transport_.SetSensorOn(camera_module::kSensorOff);
  FreeBuffers();
  EndCapture();
  return 1;
}

camera_module::CameraFrameStep CVelmoraSensor2::StepCameraFrame(int*, uint8_t*) {
  camera_module::CameraFrameStep step;
  step.read = Streaming() && Usable() && ReadCorrectedFrame();
  const bool after_repeat = last_frame_repeated_;
  last_frame_repeated_ = false;
  if (step.read) {
    // A frame that repeats the last byte for byte is skipped by the settle
    // count (CameraFrameStep). Sent again right after its first send (a
    // module polled faster than its frame rate), it costs its transfer and
    // nothing else: its presence is the frame before's, and the module's
    // next frame is not due yet, so no pause. One that repeats again (a
    // frozen sensor) is paced as every frame, so a capture on it does not
    // spin.
    step.repeated = RawFrameRepeats();
    last_frame_repeated_ = step.repeated;
    if (!step.repeated || after_repeat) {
      int count = 0;
      double measure = 0;
      MeasureFingerPresence(corrected_.data(), &count, &measure);
      clock_.SleepMs(kFramePacingMs);
      // A settling finger darkens the image while its contact grows; a
      // frame that brightens or loses windows starts the count again.
      if (!step.repeated) {
        if (count >= presence_count_threshold_ && count >= previous_count_ &&
            measure <= previous_measure_) {
          ++settle_;
        } else {
          settle_ = 0;
        }
      }
      previous_count_ = count;
      previous_measure_ = measure;
    }
    std::memcpy(image_.data(), corrected_.data(), kImageBytes);
    step.image = image_.data();
    step.width = kImageWidth;
    step.height = kImageHeight;
  } else {
    settle_ = 0;
  }
  step.finger_on = settle_ >= (high_speed_ ? 2 : 1);
  return step;
}

}  // namespace sensor::type2
