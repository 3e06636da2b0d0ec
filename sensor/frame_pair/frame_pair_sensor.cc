#include "sensor/frame_pair/frame_pair_sensor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sensor/frame_pair/presence_windows.h"
#include "sensor/presence_thresholds.h"

namespace sensor::frame_pair {
namespace {

constexpr int kIdBlockBytes = 32;
constexpr int kDeviceInfoBytes = 2;
// Settings words ReadDeviceSettings reads and does not keep.
constexpr int kSettingsWordAddresses[] = {52, 56, 60, 64, 68};

}  // namespace

FramePairSensor::FramePairSensor(const FramePairTraits& traits, std::unique_ptr<FramePairLink> link,
                                 platform::Clock& clock)
    : CFingerprintSensor(clock),
      traits_(traits),
      link_(std::move(link)),
      model_slot_(traits.network_code, traits.max_model_file_path, traits.refused_model_file,
                  traits.empties_short_path_buffer),
      next_frame_stops_(traits.stop_restarts_thread_gone_count),
      poll_stops_(traits.stop_restarts_thread_gone_count) {}

FramePairSensor::~FramePairSensor() {
  if (IsOpen()) {
    device_index_ = -1;
    ClearSensorFlags();
    // A destructor has no one to tell.
    (void)link_->Close();
  }
}

bool FramePairSensor::OpenLink(int index) {
  if (link_ == nullptr || link_->Open(index) == 0) return false;
  // A failed speed read leaves the full-speed flag; the open stands on the link's.
  (void)link_->ReadUsbSpeed();
  open_index_ = device_index_ = index;
  return true;
}

int FramePairSensor::ReadDeviceSettings() {
  if (!IsOpen()) return 0;
  uint8_t word[2];
  // The words are read as the device expects and not kept, so their results say nothing.
  for (int address : kSettingsWordAddresses) (void)link_->ReadEeprom(address, word, 2);
  return 1;
}

int FramePairSensor::MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) {
  if (image == nullptr) return 0;
  const PresenceMeasure measure =
      MeasurePresenceWindows(image, PresenceWindowsInUse(), presence_variance_threshold_);
  if (count != nullptr) *count = measure.windows;
  if (brightness != nullptr) *brightness = measure.mean_sum;
  return measure.windows >= presence_count_threshold_ ? 1 : 0;
}

int FramePairSensor::GetBrightness() {
  return brightness_ >= 0 && brightness_ <= 255 ? brightness_ : -1;
}

int FramePairSensor::SetBrightness(int value) {
  if (value < 0 || value > 255) return 0;
  brightness_ = value;
  return 1;
}

int FramePairSensor::GetSensitivity() {
  return sensitivity_ >= 0 && sensitivity_ <= 7 ? sensitivity_ : -1;
}

int FramePairSensor::SetSensitivity(int level) {
  const auto thresholds = PresenceThresholdsFor(level);
  if (!thresholds) return 0;
  presence_count_threshold_ = thresholds->window_count;
  presence_variance_threshold_ = thresholds->variance;
  sensitivity_ = level;
  if (link_ != nullptr) link_->SetSensitivityIndex(level);
  return 1;
}

int FramePairSensor::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (!IsOpen() || buffer == nullptr || length < 1) return 0;
  uint8_t info[kDeviceInfoBytes] = {};
  if (link_->ReadDeviceInfo(info) == 0) return 0;
  std::memcpy(buffer, info, static_cast<size_t>(std::min(length, kDeviceInfoBytes)));
  return 1;
}

int FramePairSensor::ReadSerial(char* buffer, int length) {
  if (!IsOpen() || buffer == nullptr || length < 1) return 0;
  uint8_t block[kIdBlockBytes] = {};
  // A failed read leaves nothing worth copying: report it instead of a stale buffer.
  if (link_->ReadIdBlock(block) == 0) return 0;
  std::memcpy(buffer, block, static_cast<size_t>(std::min(length, kIdBlockBytes)));
  return 1;
}

int FramePairSensor::WriteIdBlock(const uint8_t* block) {
  if (!IsOpen() || block == nullptr) return 0;
  return link_->WriteIdBlock(block) != 0 ? 1 : 0;
}

int FramePairSensor::WriteDeviceInfo(const uint8_t* info, int length) {
  if (!IsOpen() || info == nullptr || length < kDeviceInfoBytes) return 0;
  return link_->WriteDeviceInfo(info) != 0 ? 1 : 0;
}

const char* FramePairSensor::GetDevicePath() {
  return link_ != nullptr ? link_->GetDevicePath() : "";
}

int64_t FramePairSensor::GetDeviceHandle() {
  return link_ != nullptr ? link_->GetDeviceHandle() : -1;
}

}  // namespace sensor::frame_pair
