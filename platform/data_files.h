// Data files shipped with a deliverable (grids, tables, weights), found at
// run time from where the running program or library lies, never through a
// path compiled in: a copied or installed tree keeps finding its data.
//
// FindDataFile("vestrel", "is_deformer_grid.txt") looks, in this order, for
//   $KIT_DATA_DIR/vestrel/is_deformer_grid.txt   when the override setting
//       KIT_DATA_DIR is set (then only there: a setting that silently fell
//       back elsewhere would hide its own mistake);
//   <base>/share/vestrel/is_deformer_grid.txt and the same under each of
//       the next kMaxFoldersUp folders above <base>: the installed layout
//       (<prefix>/bin beside <prefix>/share) and the build tree, which
//       copies the data into <build>/share/<deliverable>/;
// where <base> is the folder of the shared library holding `anchor` (when
// one is given and it lies in a shared library), else the folder of the
// running executable (/proc/self/exe).
//
// Example:
//   const platform::DataFileSearch search = platform::DefaultDataFileSearch();
//   if (auto path = platform::FindDataFile("vestrel", "grid.txt", search)) Load(*path);
//   else Report(platform::DescribeDataFileSearch("vestrel", "grid.txt", search));
//
// Thread-safety: callable from any thread; reads the environment and the
// file system only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The name of the override setting (an environment variable).
inline constexpr const char* kDataDirSetting = "KIT_DATA_DIR";
// How many folders above the base folder are searched.
inline constexpr int kMaxFoldersUp = 4;

// Where to look: an override folder (empty: none) or base folders.
struct DataFileSearch {
  std::string override_folder;
  std::vector<std::string> base_folders;
};

// The search of the running process: the override setting, the folder of the
// shared library holding `anchor` (when given) and the executable's folder.
[[nodiscard]] DataFileSearch DefaultDataFileSearch(const void* anchor = nullptr);

// Every path tried, in order.
[[nodiscard]] std::vector<std::string> DataFileCandidates(std::string_view deliverable,
                                                          std::string_view name,
                                                          const DataFileSearch& search);

// The first candidate that is a regular file, or nothing.
[[nodiscard]] std::optional<std::string> FindDataFile(std::string_view deliverable,
                                                      std::string_view name,
                                                      const DataFileSearch& search);
[[nodiscard]] std::optional<std::string> FindDataFile(std::string_view deliverable,
                                                      std::string_view name);

// The install prefix of a program lying in `program_folder`: the folder
// above it when it is named "bin", as the install lays programs out
// (<prefix>/bin/<program> beside <prefix>/share/<deliverable>). Nothing for
// any other folder: a program run from the build tree is not installed, and
// guessing a prefix there would report whatever lies above it.
[[nodiscard]] std::optional<std::string> InstallPrefixOf(std::string_view program_folder);
// The install prefix of the running executable (/proc/self/exe, links
// resolved), by the rule above.
[[nodiscard]] std::optional<std::string> RunningInstallPrefix();

// A one-line message for a file that is missing: its name, where it was
// looked for and how to point at it.
[[nodiscard]] std::string DescribeDataFileSearch(std::string_view deliverable,
                                                 std::string_view name,
                                                 const DataFileSearch& search);

}  // namespace platform
