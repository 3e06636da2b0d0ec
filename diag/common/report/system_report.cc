/*
 * Collects the operating system, processor and memory, and installed-program texts into one struct
 * and lays them out as a framed report, in two separate steps so that a filled struct can be
 * formatted without probing the machine.
 */
#include "diag/common/report/system_report.h"

#include <optional>

#include "diag/common/report/cpu_memory_text.h"
#include "diag/common/report/os_description.h"
#include "platform/data_files.h"

namespace diag::report {

SystemReport GatherSystemReport() { return GatherSystemReport(platform::RunningInstallPrefix()); }

SystemReport GatherSystemReport(const std::optional<std::string>& install_prefix) {
  SystemReport report;
  report.os = FormatLinuxOsDescription(ProbeLinuxOsFacts()).value_or("");
  report.cpu_memory = FormatCpuMemoryText(ProbeCpuMemoryFacts());
  report.programs = FormatInstalledProgramsText(
      install_prefix ? ListInstalledPrograms(*install_prefix) : std::nullopt);
  return report;
}

std::string SystemInformationText(const SystemReport& report) {
  std::string text = kReportSeparator;
  text += " System Information\r\n";
  text += kReportSeparator;
  text += "  OS: " + report.os + "\r\n";
  text += report.cpu_memory + "\r\n";
  text += report.programs + "\r\n";
  text += kReportSeparator;
  text += "\n\r\n";
  // The cut takes from the end, so the closing frame goes first when the sections are too long.
  if (text.size() >= kReportTextBytes) text.resize(kReportTextBytes - 1);
  return text;
}

}  // namespace diag::report
