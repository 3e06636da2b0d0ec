#include "sensor/type5/velmora_sensor5.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "sensor/liveness_net/built_in_models.h"
#include "sensor/presence_thresholds.h"
#include "sensor/type5/frame_geometry.h"

namespace sensor::type5 {
namespace {

constexpr int kIdBlockBytes = 32;
constexpr int kDeviceInfoBytes = 2;
constexpr int kDefaultSensitivity = 7;
constexpr int kDefaultBrightness = 100;
constexpr std::array<int, 5> kSensorFlagsCleared{0, 0, 0, 0, 0};
// Settings words read by ReadDeviceSettings and not kept.
constexpr int kSettingsWordAddresses[] = {52, 56, 60, 64, 68};
// Presence windows: 16 x 16 samples every second pixel around these centres.
constexpr int kPresenceCentresX[] = {80, 160, 240};
constexpr int kPresenceCentresY[] = {120, 240, 360};
constexpr int kPresenceHalf = 16;
// Model files larger than this are not model files (the largest container is a few megabytes).
constexpr long kMaxModelFileBytes = 256L * 1024 * 1024;

int BigEndian16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or nothing for a missing, empty or unreadable one.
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

std::optional<SensorSettingPairs> ParseSensorSettings(const uint8_t* block) {
  SensorSettingPairs pairs;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const uint8_t* entry = block + 4 + 4 * i;
    pairs[i] = {BigEndian16(entry), entry[2]};
    if (pairs[i].value < 1 || pairs[i].value > kMaxSettingValue) return std::nullopt;
  }
  return pairs;
}

bool ParseSensingArea(const uint8_t* block, SensingArea* area) {
  const int v = BigEndian16(block + 16), w = BigEndian16(block + 18);
  if (v < kMinCropSide || w < kMinCropSide) return false;
  const SensingArea parsed{v * kWorkWidth / kImageWidth, w * kWorkHeight / kImageHeight};
  // The crop is cut from a transposed frame: rows of kRawHeight pixels, kRawWidth rows.
  if (parsed.width > kRawHeight || parsed.height > kRawWidth) return false;
  *area = parsed;
  return true;
}

CVelmoraSensor5::CVelmoraSensor5(int index, std::unique_ptr<Type5Transport> transport,
                                 platform::Clock& clock)
    : CFingerprintSensor(clock), transport_(std::move(transport)) {
  auto model = std::make_shared<liveness_net::NetworkModel>();
  // A built-in text that does not load leaves an empty model (version 0), which never scores.
  (void)liveness_net::LoadNetworkModelFromText(liveness_net::BuiltInModelText("KXT"), model.get());
  model_ = std::move(model);
  if (transport_ != nullptr && OpenDevice(index) == 0) open_index_ = -1;
  SetSensitivity(kDefaultSensitivity);
  SetBrightness(kDefaultBrightness);
  ReadDeviceSettings();
}

CVelmoraSensor5::~CVelmoraSensor5() {
  if (IsOpen()) {
    device_index_ = -1;
    ClearSensorFlags();
    transport_->Close();
  }
  ReleaseStreamBuffers();
}

void CVelmoraSensor5::ClearSensorFlags() { transport_->SetSensorFlags(kSensorFlagsCleared); }

int CVelmoraSensor5::OpenDevice(int index) {
  if (transport_ == nullptr || transport_->Open(index) == 0) return 0;
  transport_->ReadUsbSpeed();
  open_index_ = device_index_ = index;
  uint8_t block[kEepromBlockBytes];
  (void)transport_->ReadEeprom(4, block, 4);
  // A block that could not be read keeps the defaults: its bytes are not the device's.
  if (transport_->ReadEeprom(kEepromSettingsAddress, block, kEepromBlockBytes) != 0) {
    if (const auto pairs = ParseSensorSettings(block)) transport_->ApplySensorSettings(*pairs);
  }
  SensingArea area{};
  if (transport_->ReadEeprom(kEepromCalibrationAddress, block, kEepromBlockBytes) != 0 &&
      ParseSensingArea(block, &area))
    frame_step_.composer().SetCrop(area.width, area.height);
  return 1;
}

int CVelmoraSensor5::ReadDeviceSettings() {
  if (!IsOpen()) return 0;
  uint8_t word[2];
  for (int address : kSettingsWordAddresses) (void)transport_->ReadEeprom(address, word, 2);
  return 1;
}

int CVelmoraSensor5::MeasureFingerPresence(const uint8_t* image, int* count, double* brightness) {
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

void CVelmoraSensor5::ReleaseStreamBuffers() { frame_step_.ReleaseScratch(); }

int CVelmoraSensor5::StartC4() { return transport_ && transport_->StartC4() != 0 ? 1 : 0; }
int CVelmoraSensor5::ReadCA(int* first, int* second) {
  return transport_ && transport_->ReadCA(first, second) != 0 ? 1 : 0;
}
int CVelmoraSensor5::StopC4() { return transport_ && transport_->StopC4() != 0 ? 1 : 0; }

int CVelmoraSensor5::GetBrightness() {
  return brightness_ >= 0 && brightness_ <= 255 ? brightness_ : -1;
}

int CVelmoraSensor5::SetBrightness(int value) {
  if (value < 0 || value > 255) return 0;
  brightness_ = value;
  return 1;
}

int CVelmoraSensor5::GetSensitivity() {
  return sensitivity_ >= 0 && sensitivity_ <= 7 ? sensitivity_ : -1;
}

int CVelmoraSensor5::SetSensitivity(int level) {
  const auto thresholds = PresenceThresholdsFor(level);
  if (!thresholds) return 0;
  presence_count_threshold_ = thresholds->window_count;
  presence_variance_threshold_ = thresholds->variance;
  sensitivity_ = level;
  if (transport_ != nullptr) transport_->SetSensitivityIndex(level);
  return 1;
}

int CVelmoraSensor5::ReadDeviceInfo(uint8_t* buffer, int length) {
  if (!IsOpen() || buffer == nullptr || length < 1) return 0;
  uint8_t info[kDeviceInfoBytes] = {};
  if (transport_->ReadDeviceInfo(info) == 0) return 0;
  std::memcpy(buffer, info, std::min(length, kDeviceInfoBytes));
  return 1;
}

int CVelmoraSensor5::ReadSerial(char* buffer, int length) {
  if (!IsOpen() || buffer == nullptr || length < 1) return 0;
  uint8_t block[kIdBlockBytes] = {};
  // A failed read leaves nothing worth copying: report it instead of a stale buffer.
  if (transport_->ReadIdBlock(block) == 0) return 0;
  std::memcpy(buffer, block, static_cast<size_t>(std::min(length, kIdBlockBytes)));
  return 1;
}

int CVelmoraSensor5::WriteIdBlock(const uint8_t* block) {
  if (!IsOpen() || block == nullptr) return 0;
  return transport_->WriteIdBlock(block) != 0 ? 1 : 0;
}

int CVelmoraSensor5::WriteDeviceInfo(const uint8_t* info, int length) {
  if (!IsOpen() || info == nullptr || length < kDeviceInfoBytes) return 0;
  return transport_->WriteDeviceInfo(info) != 0 ? 1 : 0;
}

int CVelmoraSensor5::SetAutoModeCC(int flag) {
  if (!IsOpen()) return kDeviceNotOpen;
  transport_->SetAutoModeCC(flag);
  return 0;
}

int CVelmoraSensor5::GetAutoModeCC(int* flag) {
  if (!IsOpen()) return kDeviceNotOpen;
  if (flag == nullptr) return kInvalidParameters;
  *flag = transport_->GetAutoModeCC();
  return 0;
}

int CVelmoraSensor5::SetModeCC(int value) {
  if (!IsOpen()) return kDeviceNotOpen;
  return transport_->SetModeCC(value) != 0 ? 0 : -1;
}

int CVelmoraSensor5::GetModeCC(int* value) {
  if (!IsOpen()) return kDeviceNotOpen;
  if (value == nullptr) return kInvalidParameters;
  *value = transport_->GetModeCC();
  return 0;
}

int CVelmoraSensor5::IsAutoCaptureSupported() {
  return transport_ && transport_->IsAutoCaptureSupported() != 0 ? 1 : 0;
}

const char* CVelmoraSensor5::GetDevicePath() {
  return transport_ ? transport_->GetDevicePath() : "";
}

int64_t CVelmoraSensor5::GetDeviceHandle() {
  return transport_ ? transport_->GetDeviceHandle() : -1;
}

int CVelmoraSensor5::LoadModelFile(const char* path) {
  if (path == nullptr) return 0;
  const size_t length = std::strlen(path);
  // The path is kept for GetModelFilePath; a longer one has no room.
  if (length == 0 || length > kMaxModelFilePath) return 0;
  const std::vector<uint8_t> data = ReadWholeFile(path);
  if (data.empty()) return 0;
  // Parsed apart from the model in use, which stays in force when the file is refused.
  auto fresh = std::make_shared<liveness_net::NetworkModel>();
  if (!liveness_net::ReplaceNetworkModel(data.data(), static_cast<int>(data.size()), fresh.get()))
    return 0;
  std::lock_guard<std::mutex> lock(model_mutex_);
  model_ = std::move(fresh);
  model_file_path_.assign(path, length);
  model_enabled_ = true;
  return 1;
}

int CVelmoraSensor5::GetModelFilePath(char* buffer, int length) {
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

int CVelmoraSensor5::SetModelEnabled(int flag) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  model_enabled_ = flag == 1;
  return 1;
}

int CVelmoraSensor5::GetModelEnabled() {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return model_enabled_ ? 1 : 0;
}

std::shared_ptr<const liveness_net::NetworkModel> CVelmoraSensor5::NetworkSnapshot() const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return model_;
}

}  // namespace sensor::type5
