#include "diag/quillon/scanner_data_text.h"

#include <cstdio>

#include "diag/app/report/system_report.h"

namespace diag::quillon {
namespace {

const std::string kSeparator = report::kReportSeparator;

// Appends the lines of `piece` (each ending in '\n', the last perhaps not)
// while the text stays within `limit`.
void AppendWholeLines(std::string& text, std::string_view piece, size_t limit) {
  while (!piece.empty()) {
    const size_t end = piece.find('\n');
    const size_t n = end == std::string_view::npos ? piece.size() : end + 1;
    if (text.size() + n > limit) return;
    text.append(piece.substr(0, n));
    piece.remove_prefix(n);
  }
}

std::string DriverLines(const DriverEntry& d) {
  char version[64];
  // Eight zero-padded hex digits per half (the space flag of the program's
  // format has no effect on an unsigned conversion).
  std::snprintf(version, sizeof version, "%08x %08x", static_cast<unsigned>(d.version >> 32),
                static_cast<unsigned>(d.version & 0xFFFFFFFFu));
  return "  Driver Description: " + d.description + "\r\n  Driver version: " + version + "\r\n";
}

}  // namespace

std::string DeviceInfoText(std::string_view device_name, std::string_view serial,
                           std::span<const DriverEntry> drivers, std::string_view dump) {
  const std::string tail = kSeparator + "  \r\n\r\n\r\n";
  std::string text = kSeparator + " Device Information\r\n" + kSeparator;
  const size_t limit = kTextCapacity - tail.size();
  AppendWholeLines(text, "  DeviceName: " + std::string(device_name) + "\r\n", limit);
  AppendWholeLines(text, "  Serial:\t\t" + std::string(serial) + "\r\n", limit);
  // The dump keeps its room; drivers take what is left.
  const size_t driver_limit = dump.size() < limit ? limit - dump.size() : 0;
  for (const DriverEntry& d : drivers) {
    const std::string lines = DriverLines(d);
    if (text.size() + lines.size() > driver_limit) break;
    text += lines;
  }
  AppendWholeLines(text, dump, limit);
  return text + tail;
}

}  // namespace diag::quillon
