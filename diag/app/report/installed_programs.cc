/*
 * Lists the folders under a root, turns their names into a bounded text and copies that text into
 * a caller's buffer.
 */
#include "diag/app/report/installed_programs.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace diag::report {

std::optional<std::vector<std::string>> ListProgramFolders(const std::string& root) {
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) return std::nullopt;
  std::vector<std::string> folders;
  // A failure part-way stops the loop but keeps the folders found so far; only a root that cannot
  // be opened gives nullopt.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (name.empty() || name[0] == '.' || !it->is_directory(kind_error)) continue;
    folders.push_back(name);
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::string FormatInstalledProgramsText(const std::optional<std::vector<std::string>>& folders) {
  if (!folders) return "";
  std::string text = " ";
  for (const std::string& name : *folders) {
    const std::string line = " Installed Velmora program: " + name + "\r\n ";
    // Strictly less leaves a byte for the terminator. A 9-letter name makes a 40-byte line, so 51
    // of them fit (1 + 2040 = 2041) and a 52nd does not; a shorter name later on may still fit.
    if (text.size() + line.size() < kInstalledProgramsTextBytes) text += line;
  }
  return text;
}

void GetInstalledProgramsText(char* buffer, const std::string& root) {
  if (buffer == nullptr) return;
  const std::string text = FormatInstalledProgramsText(ListProgramFolders(root));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace diag::report
