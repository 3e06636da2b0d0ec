#include "sensor/type7/velmora_sensor7.h"

#include <utility>

#include "sensor/type7/dk_u700_link.h"
#include "sensor/type7/eeprom_calibration.h"
#include "sensor/type7/frame_geometry.h"

namespace sensor::type7 {
namespace {

constexpr int kDefaultSensitivity = 7;
constexpr int kDefaultBrightness = 100;
constexpr int kNetworkVersion = 7;
constexpr const char* kModelCode = "KXT2";

}  // namespace

const frame_pair::FramePairTraits kType7Traits = {
    .image_width = kImageWidth,
    .image_height = kImageHeight,
    .record_bytes = kRecordBytes,
    .frame_buffer_bytes = kTransferBytes,
    .presence = {{75, 150, 225}, {108, 216, 324}, kImageWidth},
    .network_code = kModelCode,
    .max_model_file_path = kMaxModelFilePath,
    // Scoring needs a whole network: a refused file leaves none rather than the previous one.
    .refused_model_file = frame_pair::RefusedModelFile::kLeavesNoNetwork,
    // A start frame that could not be read is no background: the capture does not start.
    .failed_start_frame = frame_pair::FailedStartFrame::kRefusesCapture,
    .ends_previous_stream_first = false,
    // With the finger-on check set, a finger at the start ends the stream start.
    .refuses_finger_at_stream_start = true,
    // A capture thread that did not start fails the capture start: reporting a start left the
    // caller waiting for frames that never came.
    .checks_capture_thread_start = true,
    // GetNextFrame leaves the model-flag out as the caller set it.
    .clears_model_flag = false,
    .stop_restarts_thread_gone_count = true,
    // The flag of a frame that was not read says nothing about the sensor.
    .finger_test_needs_frame_read = true,
};

CVelmoraSensor7::CVelmoraSensor7(int index, std::unique_ptr<transport::CDkU700> transport,
                                 platform::Clock& clock)
    : CVelmoraSensor7(index, LinkOver(std::move(transport)), clock) {}

CVelmoraSensor7::CVelmoraSensor7(int index, std::unique_ptr<Type7Link> link, platform::Clock& clock)
    : FramePairSensor(kType7Traits, std::move(link), clock),
      link7_(static_cast<Type7Link*>(this->link())) {
  SetSensitivity(kDefaultSensitivity);
  SetBrightness(kDefaultBrightness);
  ReadDeviceSettings();
  imaging::CImageProcessor& processor = pipeline_.processor();
  processor.ResetProfile();
  // The type-7 frame step does its own shading and needs no enhancement.
  processor.SetSwitches(false, false, false, false);
  processor.SelectProfile("trefflite");
  if (OpenDevice(index) == 0) open_index_ = -1;
}

CVelmoraSensor7::~CVelmoraSensor7() { ReleaseStreamBuffers(); }

int CVelmoraSensor7::OpenDevice(int index) {
  if (!OpenLink(index)) return 0;

  uint8_t identity[kEepromIdentityBytes] = {};
  (void)link7_->ReadEeprom(kEepromIdentityAddress, identity, kEepromIdentityBytes);

  uint8_t origin[kEepromOriginBytes] = {};
  (void)link7_->ReadEeprom(kEepromOriginAddress, origin, kEepromOriginBytes);
  const WindowOrigin window = ParseWindowOrigin(origin);
  (void)link7_->SetWindowOrigin(window.x, window.y);

  uint8_t exposure[kEepromWordBlockBytes] = {};
  (void)link7_->ReadEeprom(kEepromExposureAddress, exposure, kEepromWordBlockBytes);
  link7_->SetReferenceExposure(static_cast<uint16_t>(ParseReferenceExposure(exposure)));

  uint8_t offsets_block[kEepromWordBlockBytes] = {};
  (void)link7_->ReadEeprom(kEepromOffsetsAddress, offsets_block, kEepromWordBlockBytes);
  const ImageOffsets offsets = ParseImageOffsets(offsets_block);

  uint8_t scales_block[kEepromWordBlockBytes] = {};
  const bool scales_read =
      link7_->ReadEeprom(kEepromScalesAddress, scales_block, kEepromWordBlockBytes) != 0;
  const ImageScales scales = ParseImageScales(scales_block, scales_read);

  imaging::CImageProcessor& processor = pipeline_.processor();
  processor.SetCalibrationValueC(offsets.x);
  processor.SetCalibrationValueD(offsets.y);
  processor.SetCalibrationLevels(scales.x, scales.y);
  processor.RebuildRemapTables();
  return 1;
}

void CVelmoraSensor7::ReleaseStreamBuffers() { pipeline_.ReleaseScratch(); }

bool IsUsableNetwork(const liveness_net::NetworkModel& model) {
  return model.version == kNetworkVersion && model.DescriptionContains(kModelCode);
}

int CVelmoraSensor7::IsFakeDetectionAvailable() {
  return IsUsableNetwork(*NetworkSnapshot()) ? 1 : 0;
}

std::unique_ptr<CVelmoraSensor7> CreateVelmoraSensor7(
    int index, platform::usb::WindowHandle window,
    std::shared_ptr<platform::usb::DeviceManager> manager, platform::Clock& transport_clock,
    platform::Clock& model_clock) {
  auto device = std::make_unique<transport::CDkU700>(window, std::move(manager), transport_clock);
  return std::make_unique<CVelmoraSensor7>(index, std::move(device), model_clock);
}

}  // namespace sensor::type7
