#include "sensor/type4/velmora_sensor4.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sensor/presence_thresholds.h"
#include "sensor/type2/type2_image.h"

namespace sensor::type4 {
namespace {

constexpr Type4Levels kLevels[8] = {{300, 1, 6}, {300, 1, 5}, {275, 2, 4}, {250, 2, 4},
                                    {225, 2, 4}, {200, 2, 4}, {150, 3, 3}, {100, 7, 3}};
constexpr size_t kRawBytes = kFrameBytes + 64;
constexpr int kDefaultGain = 60;

}  // namespace

Type4Levels LevelsFor(int sensitivity) { return kLevels[std::clamp(sensitivity, 0, 7)]; }

CVelmoraSensor4::CVelmoraSensor4(int index, transport::WindowHandle owner,
                                 std::shared_ptr<platform::usb::DeviceManager> manager,
                                 platform::Clock& clock)
    : CFingerprintSensor(clock),
      transport_(std::make_unique<transport::CDkU410Tq>(owner, std::move(manager), clock)) {
  last_test_.means.fill(255);
  last_test_.variances.fill(0);
  OpenDevice(index);
  SetSensitivity(7);
  SetBrightness(100);
}

CVelmoraSensor4::~CVelmoraSensor4() {
  if (device_index_ != -1) {
    device_index_ = -1;
    transport_->SetSensorOn(0);
    transport_->Close();
  }
}

std::unique_ptr<CVelmoraSensor4> CreateVelmoraSensor4(
    int index, transport::WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
    platform::Clock& clock) {
  return std::make_unique<CVelmoraSensor4>(index, owner, std::move(manager), clock);
}

bool CVelmoraSensor4::Usable() {
  if (device_index_ == -1) return false;
  device_index_in_use_ = device_index_;
  return true;
}

int CVelmoraSensor4::OpenDevice(int index) {
  if (transport_->Open(index) != 1) return 0;
  // The module answers the link-speed request with 0 or 1. The frame read
  // makes no read at all after any other answer, so an object that kept one
  // (from a device that answered nonsense while it opened) could never
  // capture: the open is refused instead, and a fresh open asks again.
  if (transport_->link_answer() != 0 && transport_->link_answer() != 1) {
    transport_->Close();
    return 0;
  }
  device_count_ = transport_->GetDeviceCount();
  uint8_t speed = 1;
  if (transport_->ReadUsbSpeed(&speed) == 1) high_speed_ = speed != 0 ? 1 : 0;
  device_index_ = device_index_in_use_ = index;
  uint8_t mark[2] = {};
  if (transport_->ReadEeprom(0, mark, 2) != 1 || mark[0] != 17 || mark[1] != 5) return 1;
  // Values that could not be read are not a calibration: zeros would pin the
  // exposure to its floor and shift the geometry for the object's whole life.
  uint8_t values[6] = {};
  if (transport_->ReadEeprom(8, values, 6) != 1) return 1;
  calibrated_ = true;
  for (int i = 0; i < 3; ++i) calibration_[i] = (values[2 * i] << 8) | values[2 * i + 1];
  return 1;
}

void CVelmoraSensor4::ApplyPendingBrightness() {
  if (!brightness_pending_) return;
  brightness_pending_ = false;
  exposure_.exposure = default_exposure();
  exposure_.gain = kDefaultGain;
  // Written again at the next capture when the device did not take it.
  if (transport_->SetExposureAndGain(exposure_.exposure, exposure_.gain) != 1) {
    brightness_pending_ = true;
  }
}

bool CVelmoraSensor4::AllocateBuffers() {
  try {
    raw_.assign(kRawBytes, 0);
    half_.assign(kRawBytes, 0);
    corrected_.assign(kImageBytes, 220);
  } catch (const std::bad_alloc&) {
    FreeBuffers();
    return false;
  }
  return true;
}

void CVelmoraSensor4::FreeBuffers() {
  std::vector<uint8_t>().swap(raw_);
  std::vector<uint8_t>().swap(half_);
  std::vector<uint8_t>().swap(corrected_);
}

void CVelmoraSensor4::ResetFrameState() {
  exposure_.state = exposure_.previous_state = 2;
  textured_mean_ = previous_textured_mean_ = 255;
  flat_count_ = previous_flat_count_ = 9;
}

FingerTest CVelmoraSensor4::TestFrame() const {
  const Type4Levels levels = LevelsFor(sensitivity_);
  return RunFingerTest(raw_.data(), levels.base_threshold, levels.flat_allowed);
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

int CVelmoraSensor4::GetBrightness() {
  return brightness_ >= 0 && brightness_ <= 255 ? brightness_ : -1;
}

int CVelmoraSensor4::SetSensitivity(int level) {
  const auto thresholds = PresenceThresholdsFor(level);
  if (!thresholds) return 0;
  presence_count_threshold_ = thresholds->window_count;
  presence_variance_threshold_ = thresholds->variance;
  sensitivity_ = level;
  return 1;
}

int CVelmoraSensor4::GetSensitivity() {
  return sensitivity_ >= 0 && sensitivity_ <= 7 ? sensitivity_ : -1;
}

int CVelmoraSensor4::MeasureFingerPresence(const uint8_t* image, int* count, double* measure) {
  if (image == nullptr) return 0;
  const type2::Presence p = type2::MeasurePresence(image, presence_variance_threshold_);
  if (count != nullptr) *count = p.count;
  if (measure != nullptr) *measure = p.measure;
  return p.count >= presence_count_threshold_ ? 1 : 0;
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
  if (!transport_->device_hanging() || !CaptureShouldStop()) transport_->SetSensorOn(1);
  return 1;
}

int CVelmoraSensor4::StopStreaming(int) {
  // A device that let the last request wait out its timeout is not sent the
  // off request: it would wait as long, holding an abort or a capture past
  // its timeout for nothing. The sensor is switched off at the next
  // capture's end or when the object goes.
  if (device_index_ != -1 && !transport_->device_hanging()) transport_->SetSensorOn(0);
  ResetFrameState();
  FreeBuffers();
  EndCapture();
  return 1;
}

int CVelmoraSensor4::GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on,
                                  int* model_flag, int* stop, uint8_t* copy) {
  if (image != nullptr) *image = nullptr;
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (finger_on != nullptr) *finger_on = 0;
  if (model_flag != nullptr) *model_flag = 0;
  if (stop != nullptr) *stop = 0;
  bool read = false;
  // Frames are read only between StartStreaming and StopStreaming.
  if (raw_.size() == kRawBytes && Usable()) {
    std::fill(raw_.begin(), raw_.end(), uint8_t{0});
    std::fill(half_.begin(), half_.end(), uint8_t{0});
    std::fill(corrected_.begin(), corrected_.end(), uint8_t{220});
    // The read stops retrying once the capture is to end.
    read = transport_->ReadFrame(raw_.data(), nullptr, [this] { return CaptureShouldStop(); }) == 1;
    Deinterlace(raw_.data(), half_.data());
    if (copy != nullptr) std::memcpy(copy, half_.data(), kHalfBytes);
  }
  if (read) {
    last_test_ = TestFrame();
    if (model_flag != nullptr) *model_flag = last_test_.holds ? 1 : 0;
    textured_mean_ = last_test_.textured_mean;
    flat_count_ = last_test_.flat_count;
    Correct();
    if (ExposureStep(last_test_, default_exposure(), &exposure_)) {
      transport_->SetExposureAndGain(exposure_.exposure, exposure_.gain);
    }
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
    previous_textured_mean_ = textured_mean_;
    previous_flat_count_ = flat_count_;
    Sharpen(corrected_.data());
    if (finger_on != nullptr) {
      *finger_on =
          settle_ >= LevelsFor(sensitivity_).settle_frames && exposure_.previous_state == 0;
    }
    std::memcpy(image_.data(), corrected_.data(), kImageBytes);
    if (image != nullptr) *image = image_.data();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
  }
  if (stop != nullptr) *stop = CaptureShouldStop() ? 1 : 0;
  return read ? 1 : 0;
}

int CVelmoraSensor4::CaptureImage(uint8_t** image, int* width, int* height) {
  if (StartStreaming() != 1) {
    StopStreaming(0);
    return 0;
  }
  for (;;) {
    uint8_t* frame = nullptr;
    int finger = 0, stop = 0;
    GetNextFrame(&frame, nullptr, nullptr, nullptr, &finger, nullptr, &stop, nullptr);
    if (finger && frame != nullptr) {
      if (!previous_present_) {
        previous_present_ = true;
        break;
      }
      // The same finger left where it was is not a new capture.
      if (type2::ImageChanged(image_.data(), previous_.data())) break;
    }
    if (stop) {
      StopStreaming(0);
      return 0;
    }
  }
  std::memcpy(previous_.data(), image_.data(), kImageBytes);
  StopStreaming(0);
  if (image != nullptr) *image = image_.data();
  if (width != nullptr) *width = kImageWidth;
  if (height != nullptr) *height = kImageHeight;
  return 1;
}

int CVelmoraSensor4::IsFingerOn() {
  if (!Usable()) return 0;
  transport_->SetSensorOn(1);
  ApplyPendingBrightness();
  int result = 0;
  if (AllocateBuffers() && transport_->ReadFrame(raw_.data(), nullptr) == 1) {
    Deinterlace(raw_.data(), half_.data());
    result = TestFrame().holds ? 1 : 0;
  }
  transport_->SetSensorOn(0);
  FreeBuffers();
  return result;
}

int CVelmoraSensor4::CaptureRawFrame(uint8_t* buffer, int* width, int* height) {
  if (buffer == nullptr || !Usable()) return 0;
  transport_->SetSensorOn(1);
  ApplyPendingBrightness();
  if (!AllocateBuffers()) {
    // Without its buffers the capture ends here; the sensor must not stay lit until the next.
    transport_->SetSensorOn(0);
    return 0;
  }
  int fingered = 0;
  while (fingered < kRawFrameTries) {
    if (transport_->ReadFrame(raw_.data(), nullptr) != 1) break;
    Deinterlace(raw_.data(), half_.data());
    if (!TestFrame().holds) break;
    Correct();
    ++fingered;
  }
  transport_->SetSensorOn(0);
  std::memcpy(buffer, raw_.data(), kFrameBytes);
  FreeBuffers();
  if (width != nullptr) *width = kFrameWidth;
  if (height != nullptr) *height = kFrameHeight;
  return fingered == kRawFrameTries ? 0 : 1;
}

int CVelmoraSensor4::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (buffer == nullptr || length < 2 || !Usable()) return 0;
  return transport_->ReadDeviceInfo(buffer) == 1 ? 1 : 0;
}

int CVelmoraSensor4::ReadSerial(char* buffer, int length) {
  if (buffer == nullptr || length <= 0 || !Usable()) return 0;
  uint8_t block[32] = {};
  // The transfer's result: a failed read must not pass for an empty serial.
  const int ok = transport_->ReadIdBlock(block);
  std::memcpy(buffer, block, static_cast<size_t>(std::min(length, 32)));
  return ok == 1 ? 1 : 0;
}

int CVelmoraSensor4::WriteIdBlock(const uint8_t* block) {
  if (block == nullptr || !Usable()) return 0;
  return transport_->WriteIdBlock(block) == 1 ? 1 : 0;
}

int CVelmoraSensor4::WriteDeviceInfo(const uint8_t* info, int length) {
  if (info == nullptr || length < 2 || !Usable()) return 0;
  return transport_->WriteDeviceInfo(info) == 1 ? 1 : 0;
}

const char* CVelmoraSensor4::GetDevicePath() { return transport_->GetDevicePath(); }

int64_t CVelmoraSensor4::GetDeviceHandle() { return transport_->GetDeviceHandle(); }

}  // namespace sensor::type4
