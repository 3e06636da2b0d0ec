#include "scanner_api/core/scanner_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "scanner_api/presets/extraction_presets.h"
#include "sensor/registry/built_in_models.h"

namespace scanner_api {
namespace {

// A size the sensor reports, or 0 when it is out of any sane range.
int SaneSide(int side) { return side > 0 && side <= kMaxImageSide ? side : 0; }

}  // namespace

ScannerRecord::ScannerRecord(int kind_of_scanner,
                             std::unique_ptr<sensor::CFingerprintSensor> scanner_sensor)
    : sensor(std::move(scanner_sensor)),
      kind(kind_of_scanner),
      model(sensor::registry::BuiltInModels().FindByKind(kind_of_scanner)) {
  (void)sensor->ReadDeviceInfo(deviceInfo.data(), kDeviceInfoSize);

  extractionSettings = std::make_unique<engine::ExtractorContext>();
  (void)ApplyExtractionDefaults(model != nullptr ? model->extraction_preset : kind,
                                extractionSettings.get());
  engine::CreateMinutiaSet(&workSet, &workInfo);

  // The serial is cut to the ID length of the model, and the ID is a copy of
  // it with the terminator. The last byte stays 0 whatever the sensor wrote.
  const int id_length = model != nullptr ? model->id_length : kScannerIdLength;
  (void)sensor->ReadSerialRaw(serial.data(), kRecordTextSize - 1);
  serial[kRecordTextSize - 1] = '\0';
  serial[id_length] = '\0';
  std::memcpy(id.data(), serial.data(), static_cast<size_t>(id_length) + 1);

  ResizeImageFromSensor();
  resolution = kImageResolutionDpi;

  cipher = std::make_unique<crypto::RijndaelContext>();
  crypto::InitRijndaelContext(cipher.get());
}

ScannerRecord::~ScannerRecord() {
  // The threads go first (declared last); a worker still running would use
  // the sensor and buffers below.
  worker.RequestStop();
  worker.Join();
  abortThread.Join();
  engine::DestroyMinutiaSet(&workSet, &workInfo);
}

void ScannerRecord::ResizeImageFromSensor() {
  const int new_width = SaneSide(sensor->GetImageWidth(kind));
  const int new_height = SaneSide(sensor->GetImageHeight(kind));
  platform::CriticalSection::Guard hold(imageLock);
  width = new_height == 0 ? 0 : new_width;
  height = new_width == 0 ? 0 : new_height;
  image.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
}

}  // namespace scanner_api
