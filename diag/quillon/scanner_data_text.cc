#include "diag/quillon/scanner_data_text.h"

#include "diag/common/report/driver_lines.h"
#include "diag/common/report/system_report.h"

namespace diag::quillon {
namespace {

const std::string kDataTextSeparator = report::kReportSeparator;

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

}  // namespace

std::string DeviceInfoText(std::string_view device_name, std::string_view serial,
                           std::span<const DriverEntry> drivers, std::string_view dump) {
  const std::string tail = kDataTextSeparator + "  \r\n\r\n\r\n";
  std::string text = kDataTextSeparator + " Device Information\r\n" + kDataTextSeparator;
  const size_t limit = kTextCapacity - tail.size();
  AppendWholeLines(text, "  DeviceName: " + std::string(device_name) + "\r\n", limit);
  AppendWholeLines(text, "  Serial:\t\t" + std::string(serial) + "\r\n", limit);
  // The dump keeps its room; drivers take what is left.
  const size_t driver_limit = dump.size() < limit ? limit - dump.size() : 0;
  for (const DriverEntry& d : drivers) {
    const std::string lines = report::MakerDriverLine(d.description, d.version);
    if (text.size() + lines.size() > driver_limit) break;
    text += lines;
  }
  AppendWholeLines(text, dump, limit);
  return text + tail;
}

}  // namespace diag::quillon
