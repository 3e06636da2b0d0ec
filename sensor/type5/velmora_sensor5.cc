#include "sensor/type5/velmora_sensor5.h"

#include <utility>

#include "sensor/type5/frame_geometry.h"

namespace sensor::type5 {
namespace {

constexpr int kDefaultSensitivity = 7;
constexpr int kDefaultBrightness = 100;
// One ring record: frame N, frame A, four header and four status bytes, the finger flag.
constexpr size_t kRecordBytes = 2 * size_t{kRawSize} + 8 + 1;

int BigEndian16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

const frame_pair::FramePairTraits kType5Traits = {
    .image_width = kImageWidth,
    .image_height = kImageHeight,
    .record_bytes = kRecordBytes,
    .frame_buffer_bytes = kRawSize,
    .presence = {{80, 160, 240}, {120, 240, 360}, kImageWidth},
    .network_code = "KXT",
    .max_model_file_path = kMaxModelFilePath,
    // A model file that does not load leaves the network in use in force.
    .refused_model_file = frame_pair::RefusedModelFile::kKeepsNetworkInUse,
    // A capture whose start frame failed still starts, on a white background.
    .failed_start_frame = frame_pair::FailedStartFrame::kWhiteBackground,
    // Each capture starts a fresh stream: no previous image N.
    .ends_previous_stream_first = true,
    // No finger-on check at the stream start: a finger gives a ridge-free background.
    .refuses_finger_at_stream_start = false,
    .checks_capture_thread_start = true,
    .clears_model_flag = true,
    // A stopped step restarts the count of steps that found the capture thread gone.
    .stop_restarts_thread_gone_count = true,
    // The flag of a frame that was not read says nothing about the sensor.
    .finger_test_needs_frame_read = true,
};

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
    : FramePairSensor(kType5Traits, std::move(transport), clock),
      transport_(static_cast<Type5Transport*>(link())) {
  if (transport_ != nullptr && OpenDevice(index) == 0) open_index_ = -1;
  SetSensitivity(kDefaultSensitivity);
  SetBrightness(kDefaultBrightness);
  ReadDeviceSettings();
}

CVelmoraSensor5::~CVelmoraSensor5() { ReleaseStreamBuffers(); }

int CVelmoraSensor5::OpenDevice(int index) {
  if (!OpenLink(index)) return 0;
  uint8_t block[kEepromBlockBytes];
  // Read as the device expects at opening; its bytes are not used.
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

void CVelmoraSensor5::ReleaseStreamBuffers() { frame_step_.ReleaseScratch(); }

int CVelmoraSensor5::StartC4() { return transport_ && transport_->StartC4() != 0 ? 1 : 0; }
int CVelmoraSensor5::ReadCA(int* first, int* second) {
  return transport_ && transport_->ReadCA(first, second) != 0 ? 1 : 0;
}
int CVelmoraSensor5::StopC4() { return transport_ && transport_->StopC4() != 0 ? 1 : 0; }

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

int CVelmoraSensor5::SetModelEnabled(int flag) {
  model_slot().SetEnabled(flag == 1);
  return 1;
}

int CVelmoraSensor5::GetModelEnabled() { return model_slot().enabled() ? 1 : 0; }

}  // namespace sensor::type5
