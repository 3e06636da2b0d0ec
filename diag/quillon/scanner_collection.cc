/*
 * Connects a device's data collection to the report library, converting between the family's types
 * and the library's. Two functions gather text and driver entries from the machine; the other two
 * hand finished text or pixels to the enciphering writers and return their result unchanged.
 */
#include "diag/quillon/scanner_collection.h"

#include <span>
#include <utility>

#include "diag/common/report/ciphered_bmp.h"
#include "diag/common/report/diagnosis_file.h"
#include "diag/common/report/driver_lines.h"
#include "diag/common/report/system_report.h"

namespace diag::quillon {

std::string MachineSystemText() {
  return report::SystemInformationText(report::GatherSystemReport());
}

std::vector<DriverEntry> MakerDrivers(const platform::usb::DeviceManager& manager) {
  std::vector<DriverEntry> found;
  for (platform::usb::CompatibleDriver& d :
       report::MakerDrivers(manager, report::MakerDriverMatch::kByProvider)) {
    // Moving the description empties the report's own entry, which is not read again.
    found.push_back({std::move(d.description), d.version});
  }
  return found;
}

int WriteTextFile(const std::string& path, TextKind kind, const std::string& text) {
  // A view of the string's own bytes, not a copy, so `text` must outlive the write call.
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return report::WriteDiagnosisFile(path,
                                    kind == TextKind::kSystem
                                        ? report::DiagnosisFileKind::kSystemInfo
                                        : report::DiagnosisFileKind::kDeviceInfo,
                                    bytes);
}

int WriteImageFile(const std::string& path, const CISImage& image) {
  return report::WriteCipheredBmp(image.Data(), image.Width(), image.Height(), path.c_str());
}

}  // namespace diag::quillon
