// The names of a diagnosis device's files: device name, serial text and a
// suffix joined by underscores ("Quillon-DkR400_12345_sys"). Every family
// that writes diagnosis files names them here.
//
// Both texts come from the device (the serial is whatever its firmware
// answers), so the name is made safe to use as a file in the output folder:
// every character other than a letter, a digit, '.', '_' or '-' becomes '_'
// (a path separator can never leave the folder) and a leading '.' becomes
// '_' (no hidden file, no "." or ".."). Ordinary names come out unchanged.
// Like the program's 256-character buffer, a name keeps at most 255
// characters.
#pragma once

#include <string>
#include <string_view>

namespace diag::common {

inline constexpr size_t kFileNameMax = 255;

std::string DiagnosisFileName(std::string_view device_name, std::string_view serial,
                              std::string_view suffix);

}  // namespace diag::common
