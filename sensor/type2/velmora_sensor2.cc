#include "sensor/type2/velmora_sensor2.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sensor::type2 {
namespace {

struct Thresholds {
  int count;
  int variance;
};
// This model's presence thresholds by sensitivity level.
constexpr Thresholds kThresholds[8] = {{8, 1000}, {8, 900}, {7, 800}, {7, 700},
                                       {7, 600},  {7, 500}, {6, 500}, {6, 400}};
constexpr size_t kRawBytes = kFrameBytes + 64;
constexpr char kVuz400e[] = "VuZ400E";

}  // namespace

CVelmoraSensor2::CVelmoraSensor2(int index, transport::WindowHandle owner,
                                 std::shared_ptr<platform::usb::DeviceManager> manager,
                                 platform::Clock& clock, bool windows9x)
    : CFingerprintSensor(clock),
      windows9x_(windows9x),
      transport_(MakeType2Link(windows9x, owner, std::move(manager), clock)) {
  OpenDevice(index);
  SetSensitivity(4);
  SetBrightness(100);
}

CVelmoraSensor2::~CVelmoraSensor2() {
  if (device_index_ != -1) {
    device_index_ = -1;
    transport_->SetSensorOn(0);
    transport_->Close();
  }
}

std::unique_ptr<CVelmoraSensor2> CreateVelmoraSensor2(
    int index, transport::WindowHandle owner, std::shared_ptr<platform::usb::DeviceManager> manager,
    platform::Clock& clock) {
  return std::make_unique<CVelmoraSensor2>(index, owner, std::move(manager), clock);
}

bool CVelmoraSensor2::Usable() {
  if (device_index_ == -1) return false;
  device_index_in_use_ = device_index_;
  return true;
}

int CVelmoraSensor2::OpenDevice(int index) {
  if (transport_->Open(index) != 1) return 0;
  device_count_ = transport_->device_count();
  uint8_t speed = 1;
  if (transport_->ReadUsbSpeed(&speed) == 1) high_speed_ = speed != 0 ? 1 : 0;
  uint8_t block[32] = {};
  if (transport_->ReadIdBlock(block) == 1) {
    vuz400e_ = std::memcmp(block + 2, kVuz400e, 7) == 0;
  }
  device_index_ = device_index_in_use_ = index;
  transport_->WriteRegister(48, static_cast<uint8_t>(brightness_register_));
  for (uint8_t reg : {49, 50, 51})
    transport_->WriteRegister(reg, static_cast<uint8_t>(gain_register_));
  return 1;
}

void CVelmoraSensor2::PrepareModule() {
  transport_->RequestD3();
  transport_->RequestCD();
  transport_->SetSensorOn(0);
  transport_->RequestCB(0, 0);
  transport_->RequestCB(1, 0);
  transport_->SetCaptureMode(1);
  transport_->WriteRegister(48, static_cast<uint8_t>(brightness_register_));
  for (uint8_t reg : {49, 50, 51})
    transport_->WriteRegister(reg, static_cast<uint8_t>(gain_register_));
  SetSensitivity(sensitivity_);
  SetBrightness(brightness_);
}

void CVelmoraSensor2::SendPendingBrightness() {
  if (!brightness_pending_) return;
  brightness_pending_ = false;
  transport_->SetExposure(exposure_);
  transport_->WriteRegister(48, static_cast<uint8_t>(brightness_register_));
}

bool CVelmoraSensor2::AllocateBuffers() {
  try {
    raw_.assign(kRawBytes, 0);
    corrected_.assign(kImageBytes, 255);
  } catch (const std::bad_alloc&) {
    FreeBuffers();
    return false;
  }
  return true;
}

void CVelmoraSensor2::FreeBuffers() {
  std::vector<uint8_t>().swap(raw_);
  std::vector<uint8_t>().swap(corrected_);
}

bool CVelmoraSensor2::ReadCorrectedFrame() {
  std::fill(raw_.begin(), raw_.end(), uint8_t{0});
  std::fill(corrected_.begin(), corrected_.end(), uint8_t{255});
  if (transport_->ReadFrame(raw_.data(), raw_.size(), nullptr) != 1) return false;
  CorrectFrame(raw_.data(), vuz400e_, corrected_.data());
  return true;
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

int CVelmoraSensor2::GetBrightness() {
  return brightness_ >= 0 && brightness_ <= 255 ? brightness_ : -1;
}

int CVelmoraSensor2::SetSensitivity(int level) {
  if (level < 0 || level > 7) return 0;
  presence_count_threshold_ = kThresholds[level].count;
  presence_variance_threshold_ = kThresholds[level].variance;
  sensitivity_ = level;
  return 1;
}

int CVelmoraSensor2::GetSensitivity() {
  return sensitivity_ >= 0 && sensitivity_ <= 7 ? sensitivity_ : -1;
}

int CVelmoraSensor2::MeasureFingerPresence(const uint8_t* image, int* count, double* measure) {
  if (image == nullptr) return 0;
  const Presence p = MeasurePresence(image, presence_variance_threshold_);
  if (count != nullptr) *count = p.count;
  if (measure != nullptr) *measure = p.measure;
  return p.count >= presence_count_threshold_ ? 1 : 0;
}

int CVelmoraSensor2::StartStreaming() {
  if (!Usable()) return 0;
  PrepareModule();
  settle_ = 0;
  BeginCapture();
  SendPendingBrightness();
  previous_measure_ = 0;
  previous_count_ = 9;
  if (!AllocateBuffers()) return 0;
  transport_->SetSensorOn(1);
  return 1;
}

int CVelmoraSensor2::StopStreaming(int) {
  if (device_index_ != -1) transport_->SetSensorOn(0);
  FreeBuffers();
  EndCapture();
  return 1;
}

int CVelmoraSensor2::GetNextFrame(uint8_t** image, void*, int* width, int* height, int* finger_on,
                                  int*, int* stop, uint8_t*) {
  if (image != nullptr) *image = nullptr;
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (finger_on != nullptr) *finger_on = 0;
  if (stop != nullptr) *stop = 0;
  // Frames are read only between StartStreaming and StopStreaming.
  const bool read = raw_.size() == kRawBytes && Usable() && ReadCorrectedFrame();
  if (read) {
    int count = 0;
    double measure = 0;
    MeasureFingerPresence(corrected_.data(), &count, &measure);
    clock_.SleepMs(kFramePacingMs);
    // A settling finger darkens the image while its contact grows; a frame
    // that brightens or loses windows starts the count again.
    if (count >= presence_count_threshold_ && count >= previous_count_ &&
        measure <= previous_measure_) {
      ++settle_;
    } else {
      settle_ = 0;
    }
    std::memcpy(image_.data(), corrected_.data(), kImageBytes);
    if (image != nullptr) *image = image_.data();
    if (width != nullptr) *width = kImageWidth;
    if (height != nullptr) *height = kImageHeight;
    previous_count_ = count;
    previous_measure_ = measure;
  } else {
    settle_ = 0;
  }
  if (finger_on != nullptr) *finger_on = settle_ >= (high_speed_ ? 2 : 1) ? 1 : 0;
  if (stop != nullptr) *stop = CaptureShouldStop() ? 1 : 0;
  return read ? 1 : 0;
}

int CVelmoraSensor2::CaptureImage(uint8_t** image, int* width, int* height) {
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
      if (ImageChanged(image_.data(), previous_.data())) break;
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

int CVelmoraSensor2::IsFingerOn() {
  if (!Usable()) return 0;
  PrepareModule();
  transport_->SetSensorOn(1);
  SendPendingBrightness();
  int result = 0;
  if (AllocateBuffers() && ReadCorrectedFrame()) {
    result = MeasureFingerPresence(corrected_.data(), nullptr, nullptr);
  }
  transport_->SetSensorOn(0);
  FreeBuffers();
  return result;
}

int CVelmoraSensor2::CaptureRawFrame(uint8_t* buffer, int* width, int* height) {
  if (buffer == nullptr || !Usable()) return 0;
  PrepareModule();
  transport_->SetSensorOn(1);
  SendPendingBrightness();
  if (!AllocateBuffers()) {
    // Without its buffers the capture ends here; the sensor must not stay lit until the next.
    transport_->SetSensorOn(0);
    return 0;
  }
  int fingered = 0;
  while (fingered < kRawFrameTries) {
    if (!ReadCorrectedFrame()) break;
    if (MeasureFingerPresence(corrected_.data(), nullptr, nullptr) != 1) break;
    ++fingered;
  }
  transport_->SetSensorOn(0);
  std::memcpy(buffer, raw_.data(), kFrameBytes);
  FreeBuffers();
  if (width != nullptr) *width = kFrameWidth;
  if (height != nullptr) *height = kFrameHeight;
  return fingered == kRawFrameTries ? 0 : 1;
}

int CVelmoraSensor2::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (buffer == nullptr || length < 2 || !Usable()) return 0;
  return transport_->ReadDeviceInfo(buffer) == 1 ? 1 : 0;
}

int CVelmoraSensor2::ReadSerial(char* buffer, int length) {
  if (buffer == nullptr || length <= 0 || !Usable()) return 0;
  uint8_t block[32] = {};
  // The transfer's result, not merely whether a buffer was given: a failed
  // read must not pass for an empty serial.
  const int ok = transport_->ReadIdBlock(block);
  std::memcpy(buffer, block, static_cast<size_t>(std::min(length, 32)));
  return ok == 1 ? 1 : 0;
}

int CVelmoraSensor2::WriteIdBlock(const uint8_t* block) {
  if (block == nullptr || !Usable()) return 0;
  return transport_->WriteIdBlock(block) == 1 ? 1 : 0;
}

int CVelmoraSensor2::WriteDeviceInfo(const uint8_t* info, int length) {
  if (info == nullptr || length < 2 || !Usable()) return 0;
  return transport_->WriteDeviceInfo(info) == 1 ? 1 : 0;
}

const char* CVelmoraSensor2::GetDevicePath() { return transport_->GetDevicePath(); }

int64_t CVelmoraSensor2::GetDeviceHandle() { return transport_->GetDeviceHandle(); }

}  // namespace sensor::type2
