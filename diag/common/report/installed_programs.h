// The maker's-programs section of the system report: one line per kit
// deliverable installed in the prefix the running program was installed
// into. The original listed the folders under the maker's folder in
// "C:\Program Files"; an install here puts each program into <prefix>/bin
// and its data into <prefix>/share/<deliverable> (platform/data_files.h), so
// those are the places read.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diag::report {

inline constexpr size_t kInstalledProgramsTextBytes = 2048;

// The names the install gives the kit's deliverables, as a program
// <prefix>/bin/<name>, a data folder <prefix>/share/<name>, or both. Only
// these are looked for: a prefix such as /usr holds many other programs.
// A new deliverable adds its name here.
inline constexpr std::array<std::string_view, 3> kKitDeliverables = {"plexwin_demo", "tavrin",
                                                                     "vestrel"};

// The kit's deliverables installed under `prefix`, each once, in byte order
// of their names: those of kKitDeliverables with a regular file
// <prefix>/bin/<name> or a folder <prefix>/share/<name>. nullopt when
// `prefix` is not a folder that can be listed.
[[nodiscard]] std::optional<std::vector<std::string>> ListInstalledPrograms(
    const std::string& prefix);

// Empty when there was nothing to list; otherwise " " followed by
// " Installed Velmora program: <name>\r\n " per name. A line that no longer
// fits kInstalledProgramsTextBytes (with the terminator) is left out.
[[nodiscard]] std::string FormatInstalledProgramsText(
    const std::optional<std::vector<std::string>>& names);

// Writes the text for `prefix` (nothing to list when it is nullopt, as for a
// program not run from an install) into `buffer`, at least
// kInstalledProgramsTextBytes bytes.
void GetInstalledProgramsText(char* buffer, const std::optional<std::string>& prefix);
// The same for the install prefix of the running program.
void GetInstalledProgramsText(char* buffer);

}  // namespace diag::report
