// What a Quillon device's data collection takes from outside the device:
// this machine's system text, the maker's installed drivers, and the
// enciphered diagnosis-file writers.
#pragma once

#include <string>
#include <vector>

#include "diag/common/is_image.h"
#include "diag/common/report/driver_lines.h"
#include "diag/quillon/scanner_data_text.h"
#include "platform/usb/device_manager.h"

namespace diag::quillon {

// The system-information text of this machine.
std::string MachineSystemText();
// The maker's drivers among the compatible-driver lists of the present USB
// devices, walked in the host's order; a list that cannot be built ends the
// walk there (the drivers found before it stay).
std::vector<DriverEntry> MakerDrivers(const platform::usb::DeviceManager& manager);

enum class TextKind { kSystem, kDevice };
// Writes `text` (without terminator) as an enciphered diagnosis file,
// replacing an existing one; 0 or the writer's negative code.
int WriteTextFile(const std::string& path, TextKind kind, const std::string& text);
// Writes the image's pixels as the enciphered image file; 0 or negative.
int WriteImageFile(const std::string& path, const CISImage& image);

}  // namespace diag::quillon
