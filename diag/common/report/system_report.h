// The text of the system-information diagnosis file, the same for both
// device families: a framed title, then the operating system, the processor
// and memory, and the maker's installed programs (os_description.h,
// cpu_memory_text.h, installed_programs.h).
//
// Example (a family's system-information writer):
//   const std::string text = SystemInformationText(GatherSystemReport());
//   WriteDiagnosisFile(path, DiagnosisFileKind::kSystemInfo, text);
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "diag/common/report/installed_programs.h"

namespace diag::report {

// The file texts are assembled in this many bytes with the terminator.
inline constexpr size_t kReportTextBytes = 4096;

// 69 dashes and "\r\n", the frame line of both report texts.
inline constexpr const char* kReportSeparator =
    "---------------------------------------------------------------------\r\n";

struct SystemReport {
  std::string os;  // empty when the description could not be read
  std::string cpu_memory;
  std::string programs;
};

// Probes this machine; the installed programs of the running program's
// install prefix.
[[nodiscard]] SystemReport GatherSystemReport();
// The same with the installed programs of `install_prefix` (none when nullopt).
[[nodiscard]] SystemReport GatherSystemReport(const std::optional<std::string>& install_prefix);

// The file text, cut to fit kReportTextBytes with the terminator.
[[nodiscard]] std::string SystemInformationText(const SystemReport& report);

}  // namespace diag::report
