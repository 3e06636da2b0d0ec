// The system report's installed-program text and the maker's-driver lines
// from hostile names: folder names, driver descriptions and providers are
// whatever a machine holds. Each output must stay within its cap.
//
// Input: records separated by '\n'; a record starting with 'P' is a program
// folder name, 'D' a driver "<provider>\t<description>\t<version hex>";
// anything else goes into the OS and CPU texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/common/report/driver_lines.h"
#include "diag/common/report/installed_programs.h"
#include "diag/common/report/system_report.h"

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

platform::usb::CompatibleDriver DriverOf(std::string_view record) {
  const std::vector<std::string_view> fields = Split(record, '\t');
  platform::usb::CompatibleDriver driver;
  driver.provider = std::string(fields[0]);
  if (fields.size() > 1) driver.description = std::string(fields[1]);
  if (fields.size() > 2)
    driver.version = std::strtoull(std::string(fields[2]).c_str(), nullptr, 16);
  return driver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> folders;
  std::vector<platform::usb::CompatibleDriver> drivers;
  diag::report::SystemReport report;
  for (std::string_view record : Split(text, '\n')) {
    if (record.empty()) continue;
    const std::string_view rest = record.substr(1);
    if (record[0] == 'P') {
      folders.emplace_back(rest);
    } else if (record[0] == 'D') {
      drivers.push_back(DriverOf(rest));
    } else {
      report.os += std::string(rest);
      report.cpu_memory += std::string(record);
    }
  }
  report.programs = diag::report::FormatInstalledProgramsText(folders);
  if (report.programs.size() >= diag::report::kInstalledProgramsTextBytes) std::abort();
  const std::string system = diag::report::SystemInformationText(report);
  if (system.size() >= diag::report::kReportTextBytes) std::abort();
  for (const auto match : {diag::report::MakerDriverMatch::kByProvider,
                           diag::report::MakerDriverMatch::kByDescription}) {
    (void)diag::report::FormatMakerDriverLines(drivers, match);
  }
  return 0;
}
