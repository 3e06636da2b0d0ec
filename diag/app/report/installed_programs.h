// The maker's-programs section of the system report: one line per program
// folder under a root folder (the original program listed the maker's
// folder under "C:\Program Files"; here the root is /opt/velmora unless the
// caller names another).
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace diag::report {

inline constexpr size_t kInstalledProgramsTextBytes = 2048;
inline constexpr const char* kDefaultProgramRoot = "/opt/velmora";

// The folders directly under `root`, dot-names left out, in byte order of
// their names; nullopt when `root` cannot be listed.
[[nodiscard]] std::optional<std::vector<std::string>> ListProgramFolders(const std::string& root);

// Empty when the root could not be listed; otherwise " " followed by
// " Installed Velmora program: <name>\r\n " per folder. A line that no longer
// fits kInstalledProgramsTextBytes (with the terminator) is left out.
[[nodiscard]] std::string FormatInstalledProgramsText(
    const std::optional<std::vector<std::string>>& folders);

// Writes the text for `root` into `buffer` (at least
// kInstalledProgramsTextBytes bytes).
void GetInstalledProgramsText(char* buffer, const std::string& root = kDefaultProgramRoot);

}  // namespace diag::report
