/*
 * Gathers the operating system, CPU and memory, and program texts into one struct, then lays them
 * out between separators as a single size-limited text.
 */
#include "diag/app/report/system_report.h"

#include <optional>

#include "diag/app/report/cpu_memory_text.h"
#include "diag/app/report/os_description.h"

namespace diag::report {

SystemReport GatherSystemReport(const std::string& program_root) {
  SystemReport report;
  report.os = FormatLinuxOsDescription(ProbeLinuxOsFacts()).value_or("");
  report.cpu_memory = FormatCpuMemoryText(ProbeCpuMemoryFacts());
  report.programs = FormatInstalledProgramsText(ListProgramFolders(program_root));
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
  // Cuts from the end, so the closing separator is lost first, and stops one byte under the limit,
  // which leaves room for a terminator.
  if (text.size() >= kReportTextBytes) text.resize(kReportTextBytes - 1);
  return text;
}

}  // namespace diag::report
