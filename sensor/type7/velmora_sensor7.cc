#include "sensor/type7/velmora_sensor7.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "sensor/liveness_net/built_in_models.h"
#include "sensor/presence_thresholds.h"
#include "sensor/type7/eeprom_calibration.h"
#include "sensor/type7/frame_geometry.h"

namespace sensor::type7 {
namespace {

constexpr int kIdBlockBytes = 32;
constexpr int kDeviceInfoBytes = 2;
constexpr int kDefaultSensitivity = 7;
constexpr int kDefaultBrightness = 100;
constexpr int kNetworkVersion = 7;
constexpr const char* kModelCode = "KXT2";
// Settings words read by ReadDeviceSettings and not kept.
constexpr int kSettingsWordAddresses[] = {52, 56, 60, 64, 68};
// Presence windows: 16 x 16 samples every second pixel around these centres.
constexpr int kPresenceCentresX[] = {75, 150, 225};
constexpr int kPresenceCentresY[] = {108, 216, 324};
constexpr int kPresenceHalf = 16;
// Model files larger than this are not model files (the largest container is a few megabytes).
constexpr long kMaxModelFileBytes = 256L * 1024 * 1024;


struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or nothing for a missing, empty or unreadable one. The file is closed once, by
// its owner, on every path.
std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return {};
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return {};
  const long length = std::ftell(file.get());
  if (length <= 0 || length > kMaxModelFileBytes || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return {};
  std::vector<uint8_t> data;
  try {
    data.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (std::fread(data.data(), 1, data.size(), file.get()) != data.size()) return {};
  return data;
}

}  // namespace

CVelmoraSensor7::CVelmoraSensor7(int index, std::unique_ptr<transport::CDkU700> transport,
                                 platform::Clock& clock)
    : CFingerprintSensor(clock), transport_(std::move(transport)) {
  SetSensitivity(kDefaultSensitivity);
  SetBrightness(kDefaultBrightness);
  ReadDeviceSettings();
  imaging::CImageProcessor& processor = pipeline_.processor();
  processor.ResetProfile();
  // The type-7 frame step does its own shading and needs no enhancement.
  processor.SetSwitches(false, false, false, false);
  processor.SelectProfile("trefflite");
  auto model = std::make_shared<liveness_net::NetworkModel>();
  // A built-in text that does not load leaves an empty model (version 0): no fake detection.
  (void)liveness_net::LoadNetworkModelFromText(liveness_net::BuiltInModelText(kModelCode),
                                               model.get());
  model_ = std::move(model);
  if (OpenDevice(index) == 0) open_index_ = -1;
}

CVelmoraSensor7::~CVelmoraSensor7() {
  if (IsOpen()) {
    device_index_ = -1;
    ClearSensorFlags();
    transport_->Close();
  }
  ReleaseStreamBuffers();
}

void CVelmoraSensor7::SetSensorFlagsCapturing() { transport_->SetSensorFlags(0, 0, 1, 0, 0); }
void CVelmoraSensor7::ClearSensorFlags() { transport_->SetSensorFlags(0, 0, 0, 0, 0); }

int CVelmoraSensor7::OpenDevice(int index) {
  if (transport_ == nullptr || transport_->Open(index) == 0) return 0;
  transport_->ReadUsbSpeed();
  open_index_ = device_index_ = index;

  uint8_t identity[kEepromIdentityBytes] = {};
  (void)transport_->ReadEeprom(kEepromIdentityAddress, identity, kEepromIdentityBytes);

  uint8_t origin[kEepromOriginBytes] = {};
  (void)transport_->ReadEeprom(kEepromOriginAddress, origin, kEepromOriginBytes);
  const WindowOrigin window = ParseWindowOrigin(origin);
  transport_->SetWindowOrigin(window.x, window.y);

  uint8_t exposure[kEepromWordBlockBytes] = {};
  (void)transport_->ReadEeprom(kEepromExposureAddress, exposure, kEepromWordBlockBytes);
  transport_->settings().reference = {static_cast<uint16_t>(ParseReferenceExposure(exposure)), 0};

  uint8_t offsets_block[kEepromWordBlockBytes] = {};
  (void)transport_->ReadEeprom(kEepromOffsetsAddress, offsets_block, kEepromWordBlockBytes);
  const ImageOffsets offsets = ParseImageOffsets(offsets_block);

  uint8_t scales_block[kEepromWordBlockBytes] = {};
  const bool scales_read =
      transport_->ReadEeprom(kEepromScalesAddress, scales_block, kEepromWordBlockBytes) != 0;
  const ImageScales scales = ParseImageScales(scales_block, scales_read);

  imaging::CImageProcessor& processor = pipeline_.processor();
  processor.SetCalibrationValueC(offsets.x);
  processor.SetCalibrationValueD(offsets.y);
  processor.SetCalibrationLevels(scales.x, scales.y);
  processor.RebuildRemapTables();
  return 1;
}

int CVelmoraSensor7::ReadDeviceSettings() {
  if (!IsOpen()) return 0;
  uint8_t word[2];
  for (int address : kSettingsWordAddresses) (void)transport_->ReadEeprom(address, word, 2);
  return 1;
}

int CVelmoraSensor7::MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) {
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
      const double variance = squares / 256.0 - mean * mean;
      if (variance >= presence_variance_threshold_) ++windows;
      mean_sum += mean;
    }
  }
  if (count != nullptr) *count = windows;
  if (brightness != nullptr) *brightness = mean_sum;
  return windows >= presence_count_threshold_ ? 1 : 0;
}

void CVelmoraSensor7::ReleaseStreamBuffers() { pipeline_.ReleaseScratch(); }

int CVelmoraSensor7::GetBrightness() {
  return brightness_ >= 0 && brightness_ <= 255 ? brightness_ : -1;
}

int CVelmoraSensor7::SetBrightness(int value) {
  if (value < 0 || value > 255) return 0;
  brightness_ = value;
  return 1;
}

int CVelmoraSensor7::GetSensitivity() {
  return sensitivity_ >= 0 && sensitivity_ <= 7 ? sensitivity_ : -1;
}

int CVelmoraSensor7::SetSensitivity(int level) {
  const auto thresholds = PresenceThresholdsFor(level);
  if (!thresholds) return 0;
  presence_count_threshold_ = thresholds->window_count;
  presence_variance_threshold_ = thresholds->variance;
  sensitivity_ = level;
  if (transport_ != nullptr) transport_->SetSensitivity(level);
  return 1;
}

int CVelmoraSensor7::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (!IsOpen() || buffer == nullptr || length < 1) return 0;
  uint8_t info[kDeviceInfoBytes] = {};
  if (transport_->ReadDeviceInfo(info) == 0) return 0;
  std::memcpy(buffer, info, static_cast<size_t>(std::min(length, kDeviceInfoBytes)));
  return 1;
}

int CVelmoraSensor7::ReadSerial(char* buffer, int length) {
  if (!IsOpen() || buffer == nullptr || length < 1) return 0;
  uint8_t block[kIdBlockBytes] = {};
  // A failed read leaves nothing worth copying: report it instead of a stale buffer.
  if (transport_->ReadIdBlock(block) == 0) return 0;
  std::memcpy(buffer, block, static_cast<size_t>(std::min(length, kIdBlockBytes)));
  return 1;
}

int CVelmoraSensor7::WriteIdBlock(const uint8_t* block) {
  if (!IsOpen() || block == nullptr) return 0;
  return transport_->WriteIdBlock(block) != 0 ? 1 : 0;
}

int CVelmoraSensor7::WriteDeviceInfo(const uint8_t* info, int length) {
  if (!IsOpen() || info == nullptr || length < kDeviceInfoBytes) return 0;
  return transport_->WriteDeviceInfo(info) != 0 ? 1 : 0;
}

const char* CVelmoraSensor7::GetDevicePath() {
  return transport_ ? transport_->GetDevicePath() : "";
}

int64_t CVelmoraSensor7::GetDeviceHandle() {
  return transport_ ? static_cast<int64_t>(transport_->GetDeviceHandle()) : -1;
}

bool IsUsableNetwork(const liveness_net::NetworkModel& model) {
  return model.version == kNetworkVersion && model.DescriptionContains(kModelCode);
}

int CVelmoraSensor7::IsFakeDetectionAvailable() {
  return IsUsableNetwork(*NetworkSnapshot()) ? 1 : 0;
}

int CVelmoraSensor7::LoadModelFile(const char* path) {
  if (path == nullptr) return 0;
  const size_t length = std::strlen(path);
  // The path is kept for GetModelFilePath; a longer one has no room.
  if (length == 0 || length > kMaxModelFilePath) return 0;
  const std::vector<uint8_t> data = ReadWholeFile(path);
  if (data.empty()) return 0;
  // Loaded apart from the model in use, so scoring threads holding it are never disturbed; a
  // refused file leaves an empty network (no fake detection), never a half-parsed one.
  auto fresh = std::make_shared<liveness_net::NetworkModel>();
  const bool loaded =
      liveness_net::DecryptNetworkModel(data.data(), static_cast<int>(data.size()), fresh.get());
  if (!loaded) *fresh = liveness_net::NetworkModel{};
  std::lock_guard<std::mutex> lock(model_mutex_);
  model_ = std::move(fresh);
  if (!loaded) return 0;
  model_file_path_.assign(path, length);
  return 1;
}

int CVelmoraSensor7::GetModelFilePath(char* buffer, int length) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  if (model_file_path_.empty() || buffer == nullptr || length < 1) return 0;
  // A buffer without room for the path and its terminator gets an empty text, not a cut path.
  if (static_cast<size_t>(length) <= model_file_path_.size()) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, model_file_path_.c_str(), model_file_path_.size() + 1);
  return 1;
}

std::shared_ptr<const liveness_net::NetworkModel> CVelmoraSensor7::NetworkSnapshot() const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return model_;
}

std::unique_ptr<CVelmoraSensor7> CreateVelmoraSensor7(
    int index, platform::usb::WindowHandle window,
    std::shared_ptr<platform::usb::DeviceManager> manager, platform::Clock& transport_clock,
    platform::Clock& model_clock) {
  auto device = std::make_unique<transport::CDkU700>(window, std::move(manager), transport_clock);
  return std::make_unique<CVelmoraSensor7>(index, std::move(device), model_clock);
}

}  // namespace sensor::type7
