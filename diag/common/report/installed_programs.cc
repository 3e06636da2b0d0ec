/*
 * Builds the installed-programs text by checking a fixed table of names against an install prefix
 * and writing a line for each one found. The buffer overloads chain prefix, list and text, so a
 * missing or unreadable prefix ends as an empty string and not as an error. The size limit is
 * applied while formatting, and the final copy relies on it.
 */
#include "diag/common/report/installed_programs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/data_files.h"

namespace diag::report {
namespace {

namespace fs = std::filesystem;

// The list comes out in byte order by walking the table.
static_assert(std::ranges::is_sorted(kKitDeliverables));

bool IsInstalled(const fs::path& prefix, std::string_view name) {
  std::error_code error;
  return fs::is_regular_file(prefix / "bin" / name, error) ||
         fs::is_directory(prefix / "share" / name, error);
}

}  // namespace

std::optional<std::vector<std::string>> ListInstalledPrograms(const std::string& prefix) {
  // A prefix that cannot be listed is no install: nothing to report.
  std::error_code error;
  // Opened only for its error code; the entries are never read.
  fs::directory_iterator probe(prefix, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (std::string_view name : kKitDeliverables) {
    if (IsInstalled(prefix, name)) names.emplace_back(name);
  }
  return names;
}

std::string FormatInstalledProgramsText(const std::optional<std::vector<std::string>>& names) {
  if (!names) return "";
  std::string text = " ";
  for (const std::string& name : *names) {
    const std::string line = " Installed Velmora program: " + name + "\r\n ";
    // The strict comparison keeps a byte for the terminator. The loop goes on after a misfit, so a
    // shorter later line can still enter.
    if (text.size() + line.size() < kInstalledProgramsTextBytes) text += line;
  }
  return text;
}

void GetInstalledProgramsText(char* buffer, const std::optional<std::string>& prefix) {
  if (buffer == nullptr) return;
  const std::string text =
      FormatInstalledProgramsText(prefix ? ListInstalledPrograms(*prefix) : std::nullopt);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

void GetInstalledProgramsText(char* buffer) {
  GetInstalledProgramsText(buffer, platform::RunningInstallPrefix());
}

}  // namespace diag::report
